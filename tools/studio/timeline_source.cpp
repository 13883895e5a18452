#include "timeline_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace studio {

namespace {

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
  return true;
}

bool sameChannel(const content::ChannelSource& a, const content::ChannelSource& b) {
  return a.nameIndex == b.nameIndex && a.componentCount == b.componentCount &&
         std::equal(a.curves, a.curves + 4, b.curves);
}

// Everything the packed tables point into, kept alive by the view's owner.
struct PackedStorage {
  std::vector<float> pool;
  std::vector<content::ChannelDesc> channels;
  content::ContentTables tables{};
};

// The channel's name without its "u": the enumerator in content::channel.
std::string channelEnumerator(int32_t nameIndex) {
  const char* name = content::kSourceTable[nameIndex];
  return name[0] == 'u' ? name + 1 : name;
}

std::string curveReference(int32_t curve, const AuthoredTimeline& timeline) {
  if (curve == content::kNoCurve) return "kNoCurve";
  return "curve::" + timeline.curves[static_cast<size_t>(curve)].name;
}

}  // namespace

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
  storage->pool.resize(total);
  const int32_t size = content::packCurves(sources.data(), static_cast<int32_t>(sources.size()),
                                           storage->pool.data(), offsets.data());
  storage->pool.resize(static_cast<size_t>(size));
  // An empty pool still needs an address that readers may hold.
  if (storage->pool.empty()) storage->pool.reserve(1);
  for (const content::ChannelSource& channel : timeline.channels)
    storage->channels.push_back(content::channelRecord(channel, sources.data(), offsets.data()));

  storage->tables = base;
  storage->tables.channels = storage->channels.data();
  storage->tables.channelRecordCount = static_cast<int32_t>(storage->channels.size());
  storage->tables.curvePool = storage->pool.data();
  storage->tables.curvePoolSize = size;
  return {storage, &storage->tables};
}

std::string floatLiteral(float f) {
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof digits, f);
  std::string text(digits, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text + "f";
}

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
    for (size_t k = 0; k < curve.keys.size(); k += 4) {
      out += "   ";
      // Appended piecewise: GCC 12 at -O3 warns falsely (-Wrestrict) on
      // literal + std::string temporaries here.
      for (size_t i = k; i < k + 4 && i < curve.keys.size(); ++i) {
        out += ' ';
        out += floatLiteral(curve.keys[i]);
        out += ',';
      }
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

bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string temp = folder + "/.timeline-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = "cannot write in " + folder + ": " + std::strerror(errno);
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool complete = written == text.size() && ::fsync(fd) == 0;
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
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace studio
