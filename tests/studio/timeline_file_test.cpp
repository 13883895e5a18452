// The timeline file read back: the generated text parses to the timeline it
// was written from, anything else is refused with its line, and a save
// does not overwrite a file that changed since the studio read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content_tables.h"
#include "scratch_folder.h"
#include "timeline_edit.h"
#include "timeline_source.h"

namespace fs = std::filesystem;

namespace {

testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new testsupport::ScratchCleanup("timeline-file-test"));

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An edited timeline: a value changed, a key added and a shared curve copied.
studio::TimelineEdit editedTimeline() {
  studio::TimelineEdit edit(content::shippedContent());
  std::string error;
  studio::CurvePlace place;
  EXPECT_TRUE(edit.find(3, "uExposure", 0, place, error)) << error;
  studio::EditedKey key = edit.keys(place)[1];
  key.value = 0.75f;
  EXPECT_TRUE(edit.setKey(place, 1, key, error)) << error;
  EXPECT_TRUE(edit.find(0, "uExposure", 0, place, error)) << error;
  EXPECT_TRUE(edit.addKey(place, 3.25f, -1.5e-7f, error)) << error;
  return edit;
}

// Replaces the first occurrence of part in text.
std::string replaced(std::string text, const std::string& part, const std::string& by) {
  const size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  if (at != std::string::npos) text.replace(at, part.size(), by);
  return text;
}

// The line of text on which part first stands, from 1.
int lineOf(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

TEST(TimelineFile, ReadsBackWhatTheStudioWrites) {
  for (const studio::AuthoredTimeline& written :
       {studio::compiledTimeline(), editedTimeline().timeline()}) {
    studio::AuthoredTimeline read;
    std::string error;
    ASSERT_TRUE(studio::parseTimelineSource(studio::timelineSourceText(written), read, error))
        << error;
    EXPECT_TRUE(read == written);
  }
  // The checked-in file is the generated text of the compiled-in timeline.
  studio::AuthoredTimeline read;
  std::string error;
  ASSERT_TRUE(studio::parseTimelineSource(readFile(TIMELINE_SOURCE), read, error)) << error;
  EXPECT_TRUE(read == studio::compiledTimeline());
}

TEST(TimelineFile, RefusesOtherTextNamingTheLine) {
  const std::string good = studio::timelineSourceText(editedTimeline().timeline());
  const std::string firstCurve = "constexpr float k" + studio::compiledTimeline().curves[0].name;
  struct Case {
    const char* what;
    std::string text;
    int line;  // where the refusal points
    const char* reason;
  };
  const std::string firstKeyLine = good.substr(good.find('\n', good.find(firstCurve)) + 1,
                                               good.find(",", good.find(firstCurve)) -
                                                   good.find('\n', good.find(firstCurve)));
  const std::vector<Case> cases = {
      {"not a number", replaced(good, firstKeyLine, "    nanf,"), lineOf(good, firstCurve) + 1,
       "finite float"},
      {"a number without its f", replaced(good, firstKeyLine, "    1.5,"),
       lineOf(good, firstCurve) + 1, "finite float"},
      {"a float out of range", replaced(good, firstKeyLine, "    1e39f,"),
       lineOf(good, firstCurve) + 1, "finite float"},
      {"a curve of no name", replaced(good, "  Count\n", "  9lives,\n  Count\n"),
       lineOf(good, "  Count\n"), "C++ identifier"},
      {"a curve named twice",
       replaced(good, "  Count\n", "  " + studio::compiledTimeline().curves[0].name + ",\n  Count\n"),
       lineOf(good, "  Count\n"), "named twice"},
      {"a channel another than compiled in", replaced(good, "{channel::", "{channel::Nope"),
       lineOf(good, "{channel::"), "expected"},
      {"a curve reference to nothing", replaced(good, "{curve::", "{curve::Missing"),
       lineOf(good, "{curve::"), "no curve named"},
      {"a hand-made comment", replaced(good, "namespace content {\n", "namespace content {\n// x\n"),
       lineOf(good, "namespace content {\n") + 1, "expected"},
      {"cut short", good.substr(0, good.size() / 2), 0, "ends"},
      {"a line more at the end", good + "int x;\n", lineOf(good + "int x;", "int x;"),
       "nothing more expected"},
      {"a merge conflict", replaced(good, "namespace content {\n", "<<<<<<< HEAD\n"),
       lineOf(good, "namespace content {\n"), "expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    studio::AuthoredTimeline read;
    std::string error;
    EXPECT_FALSE(studio::parseTimelineSource(c.text, read, error));
    if (c.line > 0)
      EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << error;
    else
      EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Two studios, or a checkout between start and save: the file changed since
// it was read is kept unless the save is forced.
TEST(TimelineFile, SaveKeepsAFileChangedSinceItWasRead) {
  const fs::path dir = testsupport::scratchFolder("timeline-file-test", "changed");
  const fs::path file = dir / "timeline_data.cpp";
  struct Case {
    const char* what;
    const char* before;  // nullptr: no file at start
    void (*meanwhile)(const fs::path&);
    bool refused;
  };
  const std::vector<Case> cases = {
      {"unchanged", "the text read", [](const fs::path&) {}, false},
      {"changed", "the text read", [](const fs::path& f) { std::ofstream(f) << "newer text"; },
       true},
      {"removed", "the text read", [](const fs::path& f) { fs::remove(f); }, true},
      {"made since", nullptr, [](const fs::path& f) { std::ofstream(f) << "newer text"; }, true},
      {"still missing", nullptr, [](const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    if (c.before) std::ofstream(file) << c.before;
    studio::TimelineEdit edit = editedTimeline();
    edit.setSourcePath(file.string());
    edit.setSourceSeen(studio::lookAtSource(file.string()));
    c.meanwhile(file);
    const std::string there = fs::exists(file) ? readFile(file) : "";
    std::string error;
    EXPECT_EQ(edit.save(error), !c.refused) << error;
    if (!c.refused) continue;
    EXPECT_NE(error.find(file.string() + " was"), std::string::npos) << error;
    EXPECT_NE(error.find("since the studio read it; not overwritten"), std::string::npos) << error;
    EXPECT_EQ(fs::exists(file) ? readFile(file) : "", there);
    EXPECT_TRUE(edit.modified());
    ASSERT_TRUE(edit.save(error, true)) << error;
    EXPECT_EQ(readFile(file), studio::timelineSourceText(edit.timeline()));
    // What it wrote is what it has seen: the next save needs no force.
    EXPECT_TRUE(edit.save(error)) << error;
  }
}

}  // namespace
