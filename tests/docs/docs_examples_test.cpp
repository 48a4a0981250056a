// Every block of docs/api.md that follows a line "<!-- example: NAME -->" must equal what the
// library produces for the fixture NAME below.
#include <map>
#include <sstream>
#include <string>

#include "qv_test.h"
#include "test_callbacks.h"

namespace qv::test {
namespace {

// Compares the sample outputs in the API document with what the library produces now.
// DocumentExamples reads a copy of the document beside the test binary into a map from example
// name to block text. The test then makes three outputs, from a new-message notification, a state
// notification and a GetMsgList call, and matches them by name in both directions. Changing an
// output format or a fixture value therefore means changing the document as well.
std::map<std::string, std::string> DocumentExamples() {
  std::map<std::string, std::string> examples;
  auto doc = ReadFile(BinFolder() + u"docs-api.md");
  EXPECT_TRUE(doc) << "docs-api.md is missing beside the test";
  if (!doc) return examples;
  std::istringstream in(*doc);
  std::string line, pending;
  bool inBlock = false;
  std::string body;
  while (std::getline(in, line)) {
    // In a copy with CRLF line ends, the carriage returns would otherwise stay in the text and
    // fail the comparison.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string tag = "<!-- example: ";
    if (!inBlock && line.rfind(tag, 0) == 0) {
      // The tag is 14 characters long. For the name state the closing mark is found at 19, and 19
      // - 14 = 5 characters are taken.
      pending = line.substr(tag.size(), line.find(" -->") - tag.size());
    } else if (!inBlock && !pending.empty() && line.rfind("```", 0) == 0) {
      // Reached when a marker came earlier, so code blocks without one are skipped. Other lines
      // may stand between marker and fence, because pending stays set.
      inBlock = true;
      body.clear();
    } else if (inBlock && line.rfind("```", 0) == 0) {
      examples[pending] = body;
      inBlock = false;
      pending.clear();
    } else if (inBlock) {
      // Lines are joined with a newline and none is added at the end. Blank lines at the top of a
      // block are lost, since body is still empty there.
      body += (body.empty() ? "" : "\n") + line;
    }
  }
  return examples;
}

MsgRecord DocRecord(int32_t id, const char* bizCode, const char* title, const char* published,
                    const char* start, const char* end, const char* origin) {
  MsgRecord r;
  r.ID = id;
  r.bizCode = U16(bizCode);
  r.title = U16(title);
  r.publishDate = U16(published);
  r.validStartDate = U16(start);
  r.validEndDate = U16(end);
  r.origin = U16(origin);
  return r;
}

class DocsExamples : public LibraryTest {};

TEST_F(DocsExamples, MatchWhatTheLibraryProduces) {
  std::map<std::string, std::string> examples = DocumentExamples();
  std::map<std::string, std::string> produced;

  api().RegisterNewMsgCallBack(HostCallbacks::NewMsg(0));
  api().RegisterStateCallBack(HostCallbacks::State(0));

  scripted::Notification arrival;
  arrival.kind = scripted::Notify::NewContent;
  arrival.account = u"13800000000";
  arrival.taxpayerNo = u"91440300TEST";
  arrival.records = {
      DocRecord(7, "TAX", "Declaration due", "2026-12-01 08:00:00", "2026-12-01", "2026-12-31",
                "2"),
      DocRecord(8, "FEE", "Fee notice", "2026-12-02 09:30:00", "2026-12-02", "2027-01-31", "1")};
  // The callback's record is read straight after Fire, so the callback has to have run by the time
  // Fire returns.
  ASSERT_TRUE(center().Fire(arrival).delivered);
  ASSERT_EQ(HostCallbacks::NewMsgs().size(), 1u);
  produced["new-message"] = HostCallbacks::NewMsgs()[0].json;

  scripted::Notification state;
  state.kind = scripted::Notify::StateChanged;
  state.id = 7;
  state.bizCode = u"TAX";
  state.state = 1;
  state.stateType = 1;
  ASSERT_TRUE(center().Fire(state).delivered);
  ASSERT_EQ(HostCallbacks::States().size(), 1u);
  produced["state"] = HostCallbacks::States()[0].text;

  scripted::ListAnswer list;
  // The 25 records differ in ID alone, so the IDs in the output show which ones the call picked.
  for (int32_t i = 1; i <= 25; ++i) {
    MsgRecord r = DocRecord(i, "TAX", "Declaration due", "2026-12-01 08:00:00", "2026-12-01",
                            "2026-12-31", "2");
    r.bizName = u"Tax";
    r.dataType = u"1";
    r.level = u"2";
    r.appointment = u"2026-12-15 10:00";
    list.records.push_back(r);
  }
  list.total = 25;
  center().SetList(scripted::Op::GetMsgList, list);
  std::string buffer(1024000, '\0');
  ASSERT_EQ(
      api().GetMsgList("pageNo=21;pageSize=1;taxpayerNo=91440300TEST;personAccount=13800000000;"
                       "token=t;",
                       buffer.data()),
      0);
  // Takes the text up to the first zero byte; assigning buffer itself would bring its zero filling
  // along.
  produced["msg-list"] = buffer.c_str();

  for (const auto& [name, text] : produced) {
    // Must come before examples[name], which would insert an empty entry for a missing name and
    // upset the size comparison at the end.
    ASSERT_TRUE(examples.count(name)) << "docs/api.md has no example " << name;
    EXPECT_EQ(examples[name], text) << "example " << name << " is stale";
  }
  EXPECT_EQ(examples.size(), produced.size()) << "an example in docs/api.md has no fixture here";
}

}  // namespace
}  // namespace qv::test
