#pragma once

#include <string>

// The folder of the running program, always ending in a separator. Set once by
// TForm1::FormCreate, read by the backup and the restore, cleared at shutdown.
extern std::string AppPath;

// The live database lies in the program folder under this name.
inline constexpr char DatabaseFileName[] = "Table1.mdb";

namespace app {

enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// "\" on Windows, "/" elsewhere.
const char* Separator(PathStyle style = kNativePathStyle);

// True when the last character of the text is a folder separator. Texts are
// UTF-8, so no trailing byte of a multi-byte character is ever taken for one.
bool EndsInSeparator(const std::string& path, PathStyle style = kNativePathStyle);

// The folder part of a program path, ending in a separator:
// D:\Tools\prog.exe gives D:\Tools\, C:prog.exe gives C:\.
std::string ProgramFolder(const std::string& programPath, PathStyle style = kNativePathStyle);

// The application title: the file name, cut at its first full stop, every
// character after the first lower-cased. D:\Tools\PROG.EXE gives Prog.
std::string ApplicationTitle(const std::string& programPath, PathStyle style = kNativePathStyle);

}  // namespace app
