#include "backup/restore_question.h"

#include <cstdio>

#include "backup/failure_reason.h"

namespace backup {
namespace {

bool IsSeparator(char c, app::PathStyle style) { return c == '/' || (style == app::PathStyle::Windows && c == '\\'); }

// Name, folder, size and last change, one line each, as Explorer's details give them.
std::string Described(const std::string& what, const PlaceOf& place, const os::FileFacts& facts) {
  std::string text = what + "：" + place.name + "\n所在文件夹：" + place.folder;
  if (facts.kind == os::FileFacts::Kind::File) {
    text += "\n大小：" + Amount(facts.size) + "，最后修改：" + MinuteText(facts.writtenLocal);
  }
  return text;
}

std::string Warnings(const os::FileFacts& chosen, bool databaseThere, const os::FileFacts& current) {
  std::string text;
  if (databaseThere && current.kind == os::FileFacts::Kind::File && chosen.written < current.written) {
    text += "\n注意：所选的档案比现在的数据库旧。";
  }
  if (chosen.size == 0) text += "\n注意：所选的档案是空的（0 字节），里面没有任何数据。";
  return text;
}

// The database's name with `when` in it, before its extension.
std::string NameAt(const std::string& when) {
  const std::string database = DatabaseFileName;
  const std::size_t dot = database.rfind('.');
  return database.substr(0, dot) + "（还原前 " + when + "）" + database.substr(dot);
}

}  // namespace

PlaceOf SplitPath(const std::string& path, app::PathStyle style) {
  std::size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1], style) && !(style == app::PathStyle::Windows && path[cut - 1] == ':')) {
    --cut;
  }
  if (cut == 0) return {"当前文件夹", path};
  std::string folder = path.substr(0, cut);
  // "D:\x\" and "/srv/" read as "D:\x" and "/srv"; "D:\", "D:" and "/" stay.
  const bool root = folder.size() == 1 || folder.back() == ':' ||
                    (folder.size() == 3 && folder[1] == ':' && IsSeparator(folder[2], style));
  if (!root && IsSeparator(folder.back(), style)) folder.pop_back();
  return {folder, path.substr(cut)};
}

std::string KeptName(const os::LocalTime& at) {
  char when[64];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d.%02d.%02d", at.year, at.month, at.day, at.hour, at.minute,
                at.second);
  return NameAt(when);
}

std::string MinuteText(const os::LocalTime& at) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", at.year, at.month, at.day, at.hour, at.minute);
  return text;
}

std::string RestoreQuestion(const std::string& source, const os::FileFacts& chosen, const std::string& database,
                            bool databaseThere, const os::FileFacts& current, app::PathStyle style) {
  const PlaceOf place = SplitPath(database, style);
  std::string text = databaseThere ? "是否还原档案，此档案将覆盖原档案" : "是否还原档案，还原将新建数据库 " + place.name;
  text += "\n\n" + Described("所选的档案", SplitPath(source, style), chosen) + "\n\n";
  if (databaseThere) {
    text += Described("将被覆盖的数据库", place, current);
  } else {
    text += "程序所在的文件夹（" + place.folder + "）中现在没有数据库，还原后此档案将作为 " + place.name +
            " 放在那里。";
  }
  text += Warnings(chosen, databaseThere, current);
  if (databaseThere) {
    text += "\n\n现在的数据库不会被删除：还原成功后，它会被放进回收站，名为“" + NameAt("还原的日期和时间") +
            "”；回收站不能接收时，它以这个名字留在数据库所在的文件夹中。";
  }
  return text;
}

std::string KeptLine(const PlaceOf& kept, bool inTrash) {
  if (inTrash) return "原来的数据库已放进回收站，名为“" + kept.name + "”。还原错了，可以从回收站把它还原回来。";
  return "原来的数据库保留在文件夹 " + kept.folder + " 中，名为“" + kept.name + "”。还原错了，可以用本程序从它恢复。";
}

}  // namespace backup
