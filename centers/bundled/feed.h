// The feed file "Halvorne.feed" beside the module: the messages and AD answers the center hands
// out. One entry a line, fields separated by '|', UTF-8; the format is described in README.md.
#ifndef HALVORNE_FEED_H
#define HALVORNE_FEED_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quenvar/center.h"

namespace halvorne {

struct FeedMessage {
  int lineNo = 0;
  std::u16string areaCode;  // "*": every area
  std::u16string taxpayerNo;
  std::u16string personAccount;
  MsgRecord record;
};

struct FeedAd {
  int lineNo = 0;
  std::u16string areaCode;  // "*": every area
  std::u16string softcode;
  std::u16string origin;  // "*": every origin
  std::u16string answer;
};

struct FeedProblem {
  int lineNo = 0;
  std::string reason;
};

struct Feed {
  std::vector<FeedMessage> messages;
  std::vector<FeedAd> ads;
  std::vector<FeedProblem> problems;  // lines that were skipped
};

// Never throws for bad input: a line that does not follow the format becomes a problem and is
// skipped (memory exhaustion aside).
Feed ParseFeed(std::string_view bytes);

}  // namespace halvorne

#endif  // HALVORNE_FEED_H
