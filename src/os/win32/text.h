#pragma once

#include <string>

// The program keeps UTF-8 texts; Windows takes UTF-16 through the W calls.
namespace os {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

}  // namespace os
