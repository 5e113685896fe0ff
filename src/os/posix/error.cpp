#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "os/os.h"

namespace os {

ErrorKind ClassifyError(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::AccessDenied;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:  // a lease of another program's on the file
      return ErrorKind::InUse;
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::NotFound;
    case ENAMETOOLONG:
      return ErrorKind::NameTooLong;
    case EILSEQ:  // a name the file system cannot hold
      return ErrorKind::InvalidName;
    case EISDIR:
      return ErrorKind::NotRegularFile;
    case ECANCELED:
      return ErrorKind::Aborted;
    default:
      return ErrorKind::Other;
  }
}

std::string SystemErrorMessage(int error) {
  // Under the user's locale, as the window's texts are.
  locale_t locale = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return std::strerror(error);
  std::string text = ::strerror_l(error, locale);
  ::freelocale(locale);
  return text;
}

}  // namespace os
