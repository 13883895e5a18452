#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where the capture tool's finished frames go: a PNG sequence, a single PNG
// or a video encoded by ffmpeg. A sink checks its output before anything is
// rendered, takes the frames in order, and in the end either puts its output
// under the final name or removes whatever is unfinished.
namespace capture {

class FrameSink {
 public:
  virtual ~FrameSink() = default;

  // Whether the output can be written, before the first frame (and in a dry
  // run). Leaves nothing behind once abandon() is called.
  virtual bool check(std::string& error) = 0;

  // Gets ready for the first frame (starts the encoder, for instance).
  virtual bool begin(std::string& error) = 0;

  // One frame of the size the sink was made for, RGBA with the bottom row
  // first (as OpenGL reads it back).
  virtual bool write(int64_t index, const uint8_t* rgbaBottomUp, std::string& error) = 0;

  // After the last frame: the output, complete, under its final name.
  virtual bool finish(std::string& error) = 0;

  // Removes what is unfinished (after a failure or an interrupt). Whole
  // frames of a PNG sequence stay. Safe at any time and more than once.
  virtual void abandon() = 0;
};

// Frames as dir + "000000.png", ...; dir ends with '/' and is created when missing.
std::unique_ptr<FrameSink> makePngSequenceSink(const std::string& dir, int width, int height);

// Exactly one frame, written as path.
std::unique_ptr<FrameSink> makeSinglePngSink(const std::string& path, int width, int height);

// Raw 16-bit PCM handed to ffmpeg as the video's sound.
struct Pcm {
  std::vector<int16_t> samples;  // interleaved
  int channels = 0;              // 0: no sound
  int rate = 0;
};

struct VideoSettings {
  int width = 0;
  int height = 0;
  int fps = 0;
  bool lossless = false;
  int musicChannels = 0;  // 0: a video without sound
  int musicRate = 0;
};

// ffmpeg's command line: raw RGBA frames on stdin, the music as raw PCM
// from the file musicFile (ignored without sound), H.264 (and AAC) into
// output.
std::vector<std::string> ffmpegArguments(const std::string& ffmpeg, const VideoSettings& video,
                                         const std::string& musicFile, const std::string& output);

// A video at path through the ffmpeg and ffprobe programs named. The music
// is written to an unnamed scratch file, so nothing of it outlives the tool.
// The video is only kept once ffprobe reads back every frame written.
std::unique_ptr<FrameSink> makeFfmpegSink(const std::string& ffmpeg, const std::string& ffprobe,
                                          const std::string& path, int width, int height, int fps,
                                          bool lossless, Pcm music);

// Whether a file can be written at path: nothing but a regular file may be
// in the way, and its folder must take a new file.
bool checkOutputFile(const std::string& path, std::string& error);

}  // namespace capture
