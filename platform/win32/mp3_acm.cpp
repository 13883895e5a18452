/*
 * Decodes an in-memory MP3 into interleaved 16-bit PCM using the system's ACM MPEG layer III
 * codec. mp3::scan first finds the audio frames and the stream format. One prepared
 * ACMSTREAMHEADER is then reused: each frame is copied into its input buffer and converted, and
 * the output is appended. Conversion stops once enough samples exist for mp3::trimFor's skip plus
 * the kept length. Only after the header is unprepared are the decoded samples trimmed to that
 * window.
 */
#include "mp3_acm.h"

#include <windows.h>
// After <windows.h>, in this order.
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cstring>

#include "mp3_frames.h"

namespace platform::win32 {
namespace {

// Closes the stream on every way out.
struct AcmStream {
  HACMSTREAM handle = nullptr;
  ~AcmStream() {
    if (handle) acmStreamClose(handle, 0);
  }
};

std::string acmError(const char* what, MMRESULT result) {
  return std::string(what) + " (error " + std::to_string(result) + ")";
}

}  // namespace

bool decodeMp3(const std::vector<uint8_t>& file, int64_t maxFrames, DecodedAudio& audio,
               std::string& error) {
  audio = DecodedAudio{};
  mp3::Stream stream;
  if (!mp3::scan(file.data(), file.size(), stream, error)) return false;
  const mp3::FrameHeader& format = stream.format;

  MPEGLAYER3WAVEFORMAT source{};
  source.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  source.wfx.nChannels = static_cast<WORD>(format.channels);
  source.wfx.nSamplesPerSec = static_cast<DWORD>(format.sampleRate);
  // The bitrate is in bits per second, so 128000 becomes 16000 bytes per second.
  source.wfx.nAvgBytesPerSec = static_cast<DWORD>(format.bitrate / 8);
  source.wfx.nBlockAlign = 1;
  source.wfx.wBitsPerSample = 0;
  source.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  source.wID = MPEGLAYER3_ID_MPEG;
  source.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
  source.nBlockSize = static_cast<WORD>(format.length);
  source.nFramesPerBlock = 1;
  source.nCodecDelay = 0;

  WAVEFORMATEX target{};
  target.wFormatTag = WAVE_FORMAT_PCM;
  target.nChannels = source.wfx.nChannels;
  target.nSamplesPerSec = source.wfx.nSamplesPerSec;
  target.wBitsPerSample = 16;
  // Two bytes per sample per channel, so stereo gives 4 bytes per frame.
  target.nBlockAlign = static_cast<WORD>(target.nChannels * 2);
  target.nAvgBytesPerSec = target.nSamplesPerSec * target.nBlockAlign;

  AcmStream acm;
  MMRESULT result = acmStreamOpen(&acm.handle, nullptr, &source.wfx, &target, nullptr, 0, 0,
                                  ACM_STREAMOPENF_NONREALTIME);
  if (result != MMSYSERR_NOERROR) {
    // Cleared so that AcmStream's destructor does not close a stream that never opened.
    acm.handle = nullptr;
    error = acmError("the system has no MP3 decoder for this file", result);
    return false;
  }

  // One frame in, at most a few frames' worth out (the decoder may hold
  // samples back and hand them out later).
  int largest = 0;
  for (const mp3::Frame& frame : stream.frames) largest = std::max(largest, frame.length);
  std::vector<BYTE> in(static_cast<size_t>(largest));
  // Room for four frames of output, because the decoder may release held-back samples late: MPEG-1
  // stereo gives 1152 × 4 × 4 = 18432 bytes.
  const DWORD outBytes = static_cast<DWORD>(format.samplesPerFrame) * target.nBlockAlign * 4;
  std::vector<BYTE> out(outBytes);
  ACMSTREAMHEADER block{};
  block.cbStruct = sizeof block;
  block.pbSrc = in.data();
  block.cbSrcLength = static_cast<DWORD>(in.size());
  block.pbDst = out.data();
  block.cbDstLength = outBytes;
  result = acmStreamPrepareHeader(acm.handle, &block, 0);
  if (result != MMSYSERR_NOERROR) {
    error = acmError("the MP3 decoder refused its buffers", result);
    return false;
  }

  const mp3::Trim trim = mp3::trimFor(stream);
  const int channels = format.channels;
  // Frames past the limit are not decoded.
  const int64_t wanted = trim.skip + std::min(trim.keep, maxFrames);

  std::vector<int16_t> decoded;
  const int64_t total = static_cast<int64_t>(stream.frames.size()) * format.samplesPerFrame;
  // The last frame decoded can overshoot wanted by up to one frame's samples, and never by more
  // than the whole stream.
  decoded.reserve(static_cast<size_t>(std::min(total, wanted + format.samplesPerFrame) * channels));
  for (const mp3::Frame& frame : stream.frames) {
    // The decoded buffer's size divided by channels counts samples per channel, the same unit as
    // wanted.
    if (static_cast<int64_t>(decoded.size()) / channels >= wanted) break;
    std::memcpy(in.data(), file.data() + frame.offset, static_cast<size_t>(frame.length));
    block.cbSrcLength = static_cast<DWORD>(frame.length);
    block.cbDstLength = outBytes;
    result = acmStreamConvert(acm.handle, &block, 0);
    // The error is reported only after the header is unprepared below.
    if (result != MMSYSERR_NOERROR) break;
    const auto* first = reinterpret_cast<const int16_t*>(out.data());
    // cbDstLengthUsed is in bytes, so halving it gives the number of int16 values.
    decoded.insert(decoded.end(), first, first + block.cbDstLengthUsed / 2);
  }
  block.cbSrcLength = static_cast<DWORD>(in.size());
  block.cbDstLength = outBytes;
  acmStreamUnprepareHeader(acm.handle, &block, 0);
  if (result != MMSYSERR_NOERROR) {
    error = acmError("the MP3 decoder failed", result);
    return false;
  }

  const int64_t available = static_cast<int64_t>(decoded.size()) / channels;
  // The decoder may yield fewer samples than the trim expects. With available 1000 and trim.skip
  // 1105, skip becomes 1000 and keep becomes 0, which is reported as no audio.
  const int64_t skip = std::min(trim.skip, available);
  const int64_t keep = std::min({trim.keep, maxFrames, available - skip});
  if (keep <= 0) {
    error = "no audio in the file";
    return false;
  }
  audio.channels = channels;
  audio.sampleRate = format.sampleRate;
  audio.frames = keep;
  audio.samples.assign(decoded.begin() + skip * channels, decoded.begin() + (skip + keep) * channels);
  return true;
}

}  // namespace platform::win32
