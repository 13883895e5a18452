#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "content_tables.h"
#include "timeline_layout.h"

// The timeline as the studio edits it (named curves and the channel records
// that use them), its packing into a pool and channel rows the renderer
// reads, and the source file the build compiles it from.
namespace studio {

struct AuthoredCurve {
  std::string name;         // a C++ identifier, unique in the list
  std::vector<float> keys;  // {inTangent, time, value, outTangent} per key
};

struct AuthoredTimeline {
  std::vector<AuthoredCurve> curves;
  std::vector<content::ChannelSource> channels;  // kChannelRecordCount rows

  bool operator==(const AuthoredTimeline& other) const;
};

// The timeline compiled into this program.
AuthoredTimeline compiledTimeline();

// Immutable tables packed from a timeline: base's tables with this pool and
// these channel rows. Valid as long as the pointer lives.
std::shared_ptr<const content::ContentTables> packTimeline(const AuthoredTimeline& timeline,
                                                           const content::ContentTables& base);

// The text of timeline_data.cpp for a timeline.
std::string timelineSourceText(const AuthoredTimeline& timeline);

// Writes the text to path through a temporary file in the same folder and a
// rename, so the file is whole or untouched; false with a reason.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error);

// Reads a whole regular file of at most limit bytes. A FIFO, device or
// folder is refused without waiting on it.
enum class TextRead { Read, Missing, Refused };
TextRead readTextFile(const std::string& path, size_t limit, std::string& text,
                      std::string& error);

// The most a timeline source file may hold (the shipped one is about 20 KB).
constexpr size_t kTimelineFileLimit = 16u << 20;

// Reads the text of timeline_data.cpp, as timelineSourceText writes it, back
// into a timeline. The text must be exactly what timelineSourceText gives for
// the result, with the channel rows of the compiled-in timeline; false with
// "line N: ..." in error otherwise.
bool parseTimelineSource(const std::string& text, AuthoredTimeline& timeline, std::string& error);

// What the studio last saw at its timeline file, so that a save does not
// overwrite a file that another studio, a checkout or an editor changed since.
struct SourceSeen {
  enum State { Unknown, Missing, Readable, Unusable } state = Unknown;
  std::string text;  // for Readable
};
// The file as it is now: Missing, Readable with its text, or Unusable.
SourceSeen lookAtSource(const std::string& path);
// Whether path is still as seen (always so for Unknown); false with a
// sentence in error.
bool sourceStillAsSeen(const std::string& path, const SourceSeen& seen, std::string& error);

// Shortest decimal form of f that reads back to the same bits, as a C++ float
// literal ("0.32f", "15.0f", "-0.0f", "3.4028235e+38f"). f must be finite.
std::string floatLiteral(float f);

}  // namespace studio
