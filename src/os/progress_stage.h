#pragma once

#include <string>

namespace os {

// One stage of a long job as its progress dialog shows it, from the caller
// that names the stages (the backup layer) to the dialog: the text above the
// bar, the stage's share of the bar and the word its line counts the bytes
// by. A stage without a share moves no bar and tells no time left: its line
// shows the amount when it has a word, else nothing. From the report of a
// final stage on, the job can no longer be cancelled.
struct ProgressStage {
  std::string text;
  int share = 0;
  std::string counted;
  bool final = false;
};

}  // namespace os
