/*
 * Converts an authored timeline between the forms the studio uses: packed ContentTables for
 * drawing, generated C++ source for saving, and back from that source by parsing. compiledTimeline
 * copies the tables built into the program; packTimeline lays new curves and channel records over
 * base tables; timelineSourceText writes the file, and parseTimelineSource accepts only text that
 * timelineSourceText would write back byte for byte. The file helpers read with a size limit,
 * check that the file is still as first seen before overwriting, and replace it through a
 * temporary file and rename.
 */
#include "timeline_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace studio {

namespace {

// Compares bit patterns rather than values, so 0 and -0 differ and a NaN equals itself.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
  return true;
}

// Equal when the name, component count and all four curve indices match.
bool sameChannel(const content::ChannelSource& a, const content::ChannelSource& b) {
  return a.nameIndex == b.nameIndex && a.componentCount == b.componentCount &&
         std::equal(a.curves, a.curves + 4, b.curves);
}

// Everything the packed tables point into, kept alive by the view's owner.
struct PackedStorage {
  // The packed floats; the returned tables point into this and into channels.
  std::vector<float> pool;
  std::vector<content::ChannelDesc> channels;
  content::ContentTables tables{};
};

// The channel's name without its "u": the enumerator in content::channel.
std::string channelEnumerator(int32_t nameIndex) {
  const char* name = content::kSourceTable[nameIndex];
  return name[0] == 'u' ? name + 1 : name;
}

// kNoCurve, or the curve's enumerator as written in the generated curve namespace.
std::string curveReference(int32_t curve, const AuthoredTimeline& timeline) {
  if (curve == content::kNoCurve) return "kNoCurve";
  return "curve::" + timeline.curves[static_cast<size_t>(curve)].name;
}

}  // namespace

// Order-sensitive: the same curves in another order are not equal.
bool AuthoredTimeline::operator==(const AuthoredTimeline& other) const {
  if (curves.size() != other.curves.size() || channels.size() != other.channels.size())
    return false;
  for (size_t c = 0; c < curves.size(); ++c)
    if (curves[c].name != other.curves[c].name || !sameBits(curves[c].keys, other.curves[c].keys))
      return false;
  for (size_t r = 0; r < channels.size(); ++r)
    if (!sameChannel(channels[r], other.channels[r])) return false;
  return true;
}

// Copies the compiled-in names, keys and channel records into an editable timeline.
AuthoredTimeline compiledTimeline() {
  AuthoredTimeline timeline;
  for (int32_t c = 0; c < content::kCurveCount; ++c) {
    const content::CurveSource& source = content::kCurveSources[c];
    timeline.curves.push_back(
        {content::kCurveNames[c],
         std::vector<float>(source.keys, source.keys + source.floatCount)});
  }
  timeline.channels.assign(content::kChannelSources,
                           content::kChannelSources + content::kChannelRecordCount);
  return timeline;
}

// The returned pointer shares ownership of the storage, so the tables' channel and pool pointers
// stay valid as long as any copy of it lives; everything except the channels and pool comes from
// base.
std::shared_ptr<const content::ContentTables> packTimeline(const AuthoredTimeline& timeline,
                                                           const content::ContentTables& base) {
  auto storage = std::make_shared<PackedStorage>();
  std::vector<content::CurveSource> sources;
  size_t total = 0;
  for (const AuthoredCurve& curve : timeline.curves) {
    sources.push_back({curve.keys.data(), static_cast<int32_t>(curve.keys.size())});
    total += curve.keys.size();
  }
  std::vector<int32_t> offsets(sources.size());
  // The pool is first sized for every float; packCurves returns how many it used, and the pool is
  // cut to that.
  storage->pool.resize(total);
  const int32_t size = content::packCurves(sources.data(), static_cast<int32_t>(sources.size()),
                                           storage->pool.data(), offsets.data());
  storage->pool.resize(static_cast<size_t>(size));
  // An empty pool still needs an address that readers may hold.
  if (storage->pool.empty()) storage->pool.reserve(1);
  // Each record is built from the same sources and offsets that packCurves filled.
  for (const content::ChannelSource& channel : timeline.channels)
    storage->channels.push_back(content::channelRecord(channel, sources.data(), offsets.data()));

  storage->tables = base;
  storage->tables.channels = storage->channels.data();
  storage->tables.channelRecordCount = static_cast<int32_t>(storage->channels.size());
  storage->tables.curvePool = storage->pool.data();
  storage->tables.curvePoolSize = size;
  // Aliasing constructor: points at storage->tables while owning the whole storage.
  return {storage, &storage->tables};
}

// to_chars without a format gives the shortest text that reads back to the same float; ".0" is
// added when there is no point or exponent so the literal stays floating, e.g. 2 becomes 2.0f and
// 0.5 becomes 0.5f.
std::string floatLiteral(float f) {
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof digits, f);
  std::string text(digits, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text + "f";
}

// Writes the whole source: the curve enum, one key array per curve, the CurveSource and name
// tables, the channel rows with shot comments, then the fixed tail. parseTimelineSource
// regenerates with this and compares, so any change here changes what it accepts.
std::string timelineSourceText(const AuthoredTimeline& timeline) {
  std::string out =
      "// The demo's timeline: every animation curve, as Hermite keys of four floats\n"
      "// {inTangent, time, value, outTangent}, and the channel records that use them.\n"
      "// Written by the studio (its \"save\" command): edit the timeline there. Floats\n"
      "// are written in their shortest form that reads back to the same bits.\n"
      "#include \"timeline_layout.h\"\n"
      "\n"
      "namespace content {\n"
      "\n"
      "namespace {\n"
      "\n"
      "namespace curve {\n"
      "enum : int32_t {\n";
  for (const AuthoredCurve& curve : timeline.curves) out += "  " + curve.name + ",\n";
  out += "  Count\n};\n}  // namespace curve\n\n";

  for (const AuthoredCurve& curve : timeline.curves) {
    out += "constexpr float k" + curve.name + "Keys[] = {\n";
    // One key of four floats per line, which is what parseTimelineSource reads.
    for (size_t k = 0; k < curve.keys.size(); k += 4) {
      out += "   ";
      for (size_t i = k; i < k + 4 && i < curve.keys.size(); ++i)
        out += " " + floatLiteral(curve.keys[i]) + ",";
      out += "\n";
    }
    out += "};\n";
  }

  out += "\nconstexpr CurveSource kCurves[curve::Count] = {\n";
  for (const AuthoredCurve& curve : timeline.curves)
    out += "    {k" + curve.name + "Keys, " + std::to_string(curve.keys.size()) + "},\n";
  out += "};\n\nconstexpr const char* kNames[curve::Count] = {\n";
  for (const AuthoredCurve& curve : timeline.curves) out += "    \"" + curve.name + "\",\n";
  out += "};\n\nconstexpr ChannelSource kChannels[kChannelRecordCount] = {\n";

  for (size_t r = 0; r < timeline.channels.size(); ++r) {
    // A shot comment goes before the record at which the compiled shot table starts that shot;
    // shots starting at the same record each get one.
    for (int s = 0; s < content::kShotCount; ++s)
      if (static_cast<size_t>(content::kShotTable[s].channelOffset / content::kChannelRecordWords) ==
          r)
        out += "    // Shot " + std::to_string(s) + "\n";
    const content::ChannelSource& channel = timeline.channels[r];
    out += "    {channel::" + channelEnumerator(channel.nameIndex) + ", " +
           std::to_string(channel.componentCount) + ", {";
    for (int k = 0; k < 4; ++k)
      out += (k ? ", " : "") + curveReference(channel.curves[k], timeline);
    out += "}},\n";
  }
  out +=
      "};\n"
      "\n"
      "constexpr auto kPacked = packTimeline<curve::Count, totalFloats(kCurves)>(kCurves, "
      "kChannels);\n"
      "constexpr auto kPool = exactPool<kPacked.poolSize>(kPacked);\n"
      "\n"
      "}  // namespace\n"
      "\n"
      "constinit const int32_t kCurveCount = curve::Count;\n"
      "constinit const char* const* const kCurveNames = kNames;\n"
      "constinit const CurveSource* const kCurveSources = kCurves;\n"
      "constinit const ChannelSource* const kChannelSources = kChannels;\n"
      "constinit const ChannelDesc (&kChannelTable)[kChannelRecordCount] = kPacked.channels;\n"
      "constinit const float* const kCurvePool = kPool.values;\n"
      "constinit const int32_t kCurvePoolSize = kPacked.poolSize;\n"
      "\n"
      "}  // namespace content\n";
  return out;
}

// Reads a whole regular file of at most limit bytes into text. Missing is returned only when open
// fails with ENOENT; every other failure, including a file that is not regular or too large, is
// Refused with error set.
TextRead readTextFile(const std::string& path, size_t limit, std::string& text,
                      std::string& error) {
  text.clear();
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return errno == ENOENT ? TextRead::Missing : TextRead::Refused;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "cannot read " + path + ": not a regular file";
    ::close(fd);
    return TextRead::Refused;
  }
  // Refused before reading anything when the size already exceeds limit.
  if (static_cast<unsigned long long>(info.st_size) > limit) {
    // limit >> 10 shows the limit in KB, rounded down.
    error = "cannot read " + path + ": it is over " + std::to_string(limit >> 10) + " KB";
    ::close(fd);
    return TextRead::Refused;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return TextRead::Refused;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // The file may have grown since fstat.
    if (text.size() > limit) {
      error = "cannot read " + path + ": it is over " + std::to_string(limit >> 10) + " KB";
      ::close(fd);
      return TextRead::Refused;
    }
  }
  ::close(fd);
  return TextRead::Read;
}

namespace {

// A line of the source text at a time, with its number from 1.
class Lines {
 public:
  // Keeps a reference to text, which must outlive it. Splits on '\n' only: a last line without a
  // newline is still returned, but a trailing newline gives no empty last line.
  explicit Lines(const std::string& text) : text_(text) {}
  bool next(std::string& line) {
    if (at_ >= text_.size()) return false;
    const size_t end = text_.find('\n', at_);
    line = text_.substr(at_, end == std::string::npos ? std::string::npos : end - at_);
    at_ = end == std::string::npos ? text_.size() : end + 1;
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  const std::string& text_;
  size_t at_ = 0;
  int number_ = 0;
};

bool isIdentifier(const std::string& name) {
  // ASCII letters, digits and underscores, not starting with a digit, at most 200 characters.
  if (name.empty() || name.size() > 200) return false;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
  });
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "1.5f" and the like; finite only.
bool parseFloatLiteral(const std::string& text, float& value) {
  // Needs the trailing f and something before it; from_chars must consume everything up to the f,
  // so " 1f" or "1.5ff" fail, and isfinite rejects inf and nan.
  if (text.size() < 2 || text.back() != 'f') return false;
  const char* first = text.data();
  const char* last = text.data() + text.size() - 1;
  const auto result = std::from_chars(first, last, value);
  return result.ec == std::errc() && result.ptr == last && std::isfinite(value);
}

std::string quoted(const std::string& line) {
  // Lines over 80 characters are cut to 77 and marked with "...".
  return line.size() > 80 ? "\"" + line.substr(0, 77) + "...\"" : "\"" + line + "\"";
}

}  // namespace

// Reads the names up to Count, each curve's key array in name order, then one channel row per
// compiled record, whose channel name and component count must match the compiled one; only the
// curve references come from the text. The whole text is then regenerated from what was read and
// must equal the input, so comments, spacing and the fixed parts cannot differ either. timeline is
// assigned only on success.
bool parseTimelineSource(const std::string& text, AuthoredTimeline& timeline, std::string& error) {
  AuthoredTimeline read;
  Lines lines(text);
  std::string line;
  const auto fail = [&](const std::string& what) {
    // An empty text still has a first line to name.
    error = "line " + std::to_string(std::max(1, lines.number())) + ": " + what;
    return false;
  };

  // The curve names.
  bool inEnum = false;
  while (!inEnum) {
    if (!lines.next(line)) return fail("the text ends before the list of curves");
    // Lines before the enum are skipped here; the final comparison still rejects them unless they
    // are what the generator writes.
    inEnum = line == "enum : int32_t {";
  }
  std::map<std::string, int32_t> numbers;
  for (;;) {
    if (!lines.next(line)) return fail("the text ends in the list of curves");
    if (line == "  Count") break;
    if (!startsWith(line, "  ") || !endsWith(line, ","))
      return fail("a curve name, as \"  Name,\", expected, not " + quoted(line));
    // Drops the two leading spaces and the trailing comma.
    const std::string name = line.substr(2, line.size() - 3);
    if (!isIdentifier(name) || name == "Count")
      return fail("a curve name is a C++ identifier other than Count, not " + quoted(name));
    // Maps each name to its index for the channel references; a second use of a name fails.
    if (!numbers.emplace(name, static_cast<int32_t>(read.curves.size())).second)
      return fail("the curve " + name + " is named twice");
    read.curves.push_back({name, {}});
  }

  // Each curve's keys, in the order of the names.
  for (AuthoredCurve& curve : read.curves) {
    for (;;) {
      if (!lines.next(line)) return fail("the text ends before the keys of " + curve.name);
      // Skips blank lines and the closers between arrays.
      if (!line.empty() && line != "};" && line != "}  // namespace curve") break;
    }
    if (line != "constexpr float k" + curve.name + "Keys[] = {")
      return fail("the keys of " + curve.name + " expected, not " + quoted(line));
    for (;;) {
      if (!lines.next(line)) return fail("the text ends in the keys of " + curve.name);
      if (line == "};") break;
      std::istringstream numbersOnLine(line);
      std::string word;
      int onLine = 0;
      while (numbersOnLine >> word) {
        float value = 0.0f;
        if (word.back() != ',' || !parseFloatLiteral(word.substr(0, word.size() - 1), value))
          return fail("a finite float such as \"0.5f,\" expected, not " + quoted(word));
        curve.keys.push_back(value);
        ++onLine;
      }
      if (onLine == 0 || onLine > 4) return fail("one key of four floats expected per line");
    }
    if (curve.keys.size() % 4 != 0)
      return fail("the keys of " + curve.name + " are not whole keys of four floats");
    // Key times sit at float 1, 5, 9 and so on of {inTangent, time, value, outTangent}, so
    // starting at 5 compares each time with the key before; equal times pass.
    for (size_t k = 5; k < curve.keys.size(); k += 4)
      if (curve.keys[k] < curve.keys[k - 4])
        return fail("the keys of " + curve.name + " are out of time order");
  }

  // The channel rows: the compiled-in rows' channels and sizes, with curves
  // of this text.
  const AuthoredTimeline compiled = compiledTimeline();
  for (;;) {
    if (!lines.next(line)) return fail("the text ends before the channel records");
    if (line == "constexpr ChannelSource kChannels[kChannelRecordCount] = {") break;
  }
  for (const content::ChannelSource& shipped : compiled.channels) {
    // Shot comments are skipped; their placement is checked by the final comparison.
    do {
      if (!lines.next(line)) return fail("the text ends in the channel records");
    } while (startsWith(line, "    // Shot "));
    const std::string head = "    {channel::" + channelEnumerator(shipped.nameIndex) + ", " +
                             std::to_string(shipped.componentCount) + ", {";
    if (!startsWith(line, head) || !endsWith(line, "}},"))
      return fail(quoted(head + "...}},") + " expected, not " + quoted(line));
    content::ChannelSource channel = shipped;
    // What is left between the head and the closing "}},": the four references.
    std::istringstream references(line.substr(head.size(), line.size() - head.size() - 3));
    std::string reference;
    for (int k = 0; k < 4; ++k) {
      // Fewer than four fails here; extra references pass here but make the final comparison fail.
      if (!std::getline(references, reference, ',')) return fail("four curves expected");
      const size_t first = reference.find_first_not_of(' ');
      reference = first == std::string::npos ? "" : reference.substr(first);
      if (reference == "kNoCurve") {
        channel.curves[k] = content::kNoCurve;
        continue;
      }
      // "curve::" is 7 characters; a reference without it is never found.
      const auto found = startsWith(reference, "curve::") ? numbers.find(reference.substr(7))
                                                          : numbers.end();
      if (found == numbers.end()) return fail("no curve named " + quoted(reference));
      channel.curves[k] = found->second;
    }
    read.channels.push_back(channel);
  }

  // Anything else the generator writes must stand as it writes it.
  const std::string expected = timelineSourceText(read);
  if (expected != text) {
    // Reports the first line that differs; when the input ends first, the number is one past its
    // last line.
    Lines given(text), wanted(expected);
    std::string a, b;
    for (;;) {
      const bool more = given.next(a);
      const bool wantedMore = wanted.next(b);
      if (!more && !wantedMore) break;
      if (!more || !wantedMore || a != b) {
        error = "line " + std::to_string(given.number() + (more ? 0 : 1)) + ": " +
                (wantedMore ? quoted(b) + " expected" : "nothing more expected") +
                (more ? ", not " + quoted(a) : "");
        return false;
      }
    }
    // Every line matches but the texts differ, for example by a missing or extra final newline,
    // which Lines does not see.
    error = "line " + std::to_string(given.number()) + ": the text is not as the studio writes it";
    return false;
  }
  timeline = std::move(read);
  return true;
}

// Keeps the text read, if any, with a state for what the read returned.
SourceSeen lookAtSource(const std::string& path) {
  SourceSeen seen;
  std::string error;
  switch (readTextFile(path, kTimelineFileLimit, seen.text, error)) {
    case TextRead::Read:
      seen.state = SourceSeen::Readable;
      break;
    case TextRead::Missing:
      seen.state = SourceSeen::Missing;
      break;
    case TextRead::Refused:
      seen.state = SourceSeen::Unusable;
      break;
  }
  return seen;
}

bool sourceStillAsSeen(const std::string& path, const SourceSeen& seen, std::string& error) {
  // Nothing was recorded to compare with, so the write goes ahead.
  if (seen.state == SourceSeen::Unknown) return true;
  const SourceSeen now = lookAtSource(path);
  // A file that could not be read at start-up is never overwritten.
  if (seen.state == SourceSeen::Unusable) {
    error = path + " could not be read back when the studio started; not overwritten";
    return false;
  }
  // A file missing at start-up and still missing passes too.
  if (now.state == seen.state && now.text == seen.text) return true;
  error = path + (now.state == SourceSeen::Missing ? " was removed" : " was changed") +
          " since the studio read it; not overwritten";
  return false;
}

// Writes a temporary file in the same folder and renames it over path, so readers see the old file
// or the whole new one; rename replaces within a single file system, which the shared folder
// gives.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string temp = folder + "/.timeline-XXXXXX";
  // mkstemp fills in the XXXXXX of the buffer in place, so temp then names the real file.
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = "cannot write in " + folder + ": " + std::strerror(errno);
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 or fails stops the loop; the short count is caught below.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool complete = written == text.size() && ::fsync(fd) == 0;
  // close may change errno, so the write or fsync error is kept; the message uses it when the
  // write was incomplete and close's errno otherwise.
  const int savedErrno = errno;
  if (::close(fd) != 0 || !complete) {
    error = "cannot write " + temp + ": " + std::strerror(complete ? errno : savedErrno);
    std::remove(temp.c_str());
    return false;
  }
  // mkstemp makes the file private; a source file is read by everyone.
  ::chmod(temp.c_str(), 0644);
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    // The temporary file is removed whenever the file cannot be replaced.
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace studio
