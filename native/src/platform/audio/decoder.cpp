#include "platform/audio/decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/regular_file.hpp"

namespace moravel::audio {

namespace {

constexpr std::size_t kChunkFrames = 1024;
constexpr std::uint64_t kMp3SeekPreroll = 8 * 1152;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string vorbis_error_text(int code) {
  switch (code) {
    case OV_EREAD: return "Ogg Vorbis: read error";
    case OV_ENOTVORBIS: return "Ogg Vorbis: not Vorbis data";
    case OV_EVERSION: return "Ogg Vorbis: version mismatch";
    case OV_EBADHEADER: return "Ogg Vorbis: invalid header";
    case OV_EFAULT: return "Ogg Vorbis: internal fault";
    case OV_ENOSEEK: return "Ogg Vorbis: stream is not seekable";
    case OV_EINVAL: return "Ogg Vorbis: invalid argument";
    case OV_EBADLINK: return "Ogg Vorbis: invalid stream section";
    default: return fmt::format("Ogg Vorbis: error {}", code);
  }
}

// Vorbis orders channels its own way (L, C, R, …); the rest of the program, like WAV, expects
// L, R, C, LFE, … so that "the first two channels" are left and right.
// kVorbisToWav[n][i] = the Vorbis channel that becomes channel i of an n-channel frame.
constexpr std::array<std::array<std::uint8_t, 8>, 9> kVorbisToWav = {{
    {},
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
}};

// vorbisfile reads through these on our own descriptor.
std::size_t fd_read(void* ptr, std::size_t size, std::size_t nmemb, void* src) {
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(src));
  std::size_t want = size * nmemb;
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, static_cast<char*>(ptr) + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return size == 0 ? 0 : got / size;
}
int fd_seek(void* src, ogg_int64_t offset, int whence) {
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(src));
  return ::lseek(fd, offset, whence) < 0 ? -1 : 0;
}
long fd_tell(void* src) {
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(src));
  return static_cast<long>(::lseek(fd, 0, SEEK_CUR));
}
constexpr ov_callbacks kFdCallbacks = {fd_read, fd_seek, nullptr, fd_tell};

// First frame at or after a time.
std::uint64_t frame_at(Duration position, std::uint32_t rate) {
  if (position <= Duration::zero()) return 0;
  auto ns = static_cast<unsigned __int128>(position.count());
  return static_cast<std::uint64_t>((ns * rate + 999'999'999u) / 1'000'000'000u);
}

}  // namespace

struct DecoderState {
  SNDFILE* sf = nullptr;
  OggVorbis_File vf{};
  bool vorbis = false;
  bool pcm16 = false;  // 16-bit integer samples: read as they are, which is what the float path gives
  int fd = -1;  // owned only for Vorbis; libsndfile owns its own
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::optional<std::uint64_t> frames;
  bool seekable = false;
  std::uint64_t seek_preroll = 0;  // frames decoded before a seek target
  std::vector<float> fbuf;
  std::vector<std::int16_t> buf;
  std::size_t pos = 0;
  std::size_t len = 0;
  bool ended = false;

  ~DecoderState() {
    if (sf != nullptr) sf_close(sf);
    if (vorbis) ov_clear(&vf);
    if (fd >= 0) ::close(fd);
  }

  // Decodes the next chunk into buf; false at the end.
  bool refill() {
    pos = len = 0;
    if (ended) return false;
    std::size_t got_frames = 0;
    if (vorbis) {
      float** pcm = nullptr;
      int section = 0;
      long n = 0;
      do {
        n = ov_read_float(&vf, &pcm, static_cast<int>(kChunkFrames), &section);
      } while (n == OV_HOLE);
      if (n > 0) {
        const auto& order = kVorbisToWav[channels <= 8 ? channels : 0];
        for (long f = 0; f < n; ++f) {
          for (std::uint16_t c = 0; c < channels; ++c) {
            int from = channels <= 8 ? order[c] : c;
            buf[static_cast<std::size_t>(f) * channels + c] = float_to_i16(pcm[from][f]);
          }
        }
        got_frames = static_cast<std::size_t>(n);
      }
    } else if (pcm16) {
      sf_count_t n = sf_readf_short(sf, buf.data(), kChunkFrames);
      if (n > 0) got_frames = static_cast<std::size_t>(n);
    } else {
      sf_count_t n = sf_readf_float(sf, fbuf.data(), kChunkFrames);
      if (n > 0) {
        got_frames = static_cast<std::size_t>(n);
        for (std::size_t i = 0; i < got_frames * channels; ++i) buf[i] = float_to_i16(fbuf[i]);
      }
    }
    if (got_frames == 0) {
      ended = true;
      return false;
    }
    len = got_frames * channels;
    return true;
  }
};

Decoder::Decoder(std::unique_ptr<DecoderState> state) : state_(std::move(state)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

std::optional<std::int16_t> Decoder::next() {
  auto& s = *state_;
  if (s.pos == s.len && !s.refill()) return std::nullopt;
  return s.buf[s.pos++];
}

std::size_t Decoder::read(std::span<std::int16_t> out) {
  auto& s = *state_;
  std::size_t done = 0;
  while (done < out.size()) {
    if (s.pos == s.len && !s.refill()) break;
    std::size_t n = std::min(out.size() - done, s.len - s.pos);
    std::copy_n(s.buf.data() + s.pos, n, out.data() + done);
    s.pos += n;
    done += n;
  }
  return done;
}

SizeHint Decoder::size_hint() const { return {state_->len - state_->pos, std::nullopt}; }
std::uint16_t Decoder::channels() const { return state_->channels; }
std::uint32_t Decoder::sample_rate() const { return state_->rate; }
std::optional<std::uint64_t> Decoder::total_frames() const { return state_->frames; }

std::optional<Duration> Decoder::total_duration() const {
  if (!state_->frames || state_->rate == 0) return std::nullopt;
  auto ns = static_cast<unsigned __int128>(*state_->frames) * 1'000'000'000u / state_->rate;
  return Duration(static_cast<std::int64_t>(ns));
}

std::expected<void, std::string> Decoder::seek(Duration position) {
  auto& s = *state_;
  if (!s.seekable) return std::unexpected(std::string("音频流不支持定位"));
  std::uint64_t frame = frame_at(position, s.rate);
  if (s.frames) frame = std::min(frame, *s.frames);
  if (s.vorbis) {
    int rc = ov_pcm_seek(&s.vf, static_cast<ogg_int64_t>(frame));
    if (rc != 0) return std::unexpected(vorbis_error_text(rc));
  } else {
    // MP3 frames depend on the ones before them (bit reservoir, overlapping windows, filter
    // history): the decoder lands a little early and decodes up to the target, so that the
    // samples equal those of a decode from the start.
    std::uint64_t start = frame > s.seek_preroll ? frame - s.seek_preroll : 0;
    if (sf_seek(s.sf, static_cast<sf_count_t>(start), SEEK_SET) < 0)
      return std::unexpected(std::string(sf_strerror(s.sf)));
    while (start < frame) {
      auto want = static_cast<sf_count_t>(std::min<std::uint64_t>(frame - start, kChunkFrames));
      sf_count_t got = sf_readf_float(s.sf, s.fbuf.data(), want);
      if (got <= 0) break;
      start += static_cast<std::uint64_t>(got);
    }
  }
  s.pos = s.len = 0;
  s.ended = false;
  return {};
}

std::expected<Decoder, std::string> open_audio_decoder(const std::filesystem::path& path) {
  // Opened without blocking and only as a regular file: a FIFO or a device named like a stem
  // would hold the caller (the library scan, with the playlist's writer lock) or never end.
  auto opened = open_regular_file(path);
  if (!opened) {
    if (opened.error().kind == FileReadFailure::Kind::NotRegular) return std::unexpected(std::string("不是普通文件"));
    return std::unexpected(errno_text(opened.error().os_error));
  }
  int fd = opened->release();

  auto state = std::make_unique<DecoderState>();
  char magic[4] = {};
  bool ogg = ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "OggS", 4) == 0;
  if (ogg) {
    int rc = ov_open_callbacks(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), &state->vf,
                               nullptr, 0, kFdCallbacks);
    if (rc == 0) {
      state->vorbis = true;
      state->fd = fd;
      const vorbis_info* info = ov_info(&state->vf, -1);
      state->channels = static_cast<std::uint16_t>(info->channels);
      state->rate = static_cast<std::uint32_t>(info->rate);
      state->seekable = ov_seekable(&state->vf) != 0;
      ogg_int64_t total = ov_pcm_total(&state->vf, -1);
      if (total >= 0) state->frames = static_cast<std::uint64_t>(total);
    } else if (rc != OV_ENOTVORBIS) {
      ::close(fd);
      return std::unexpected(vorbis_error_text(rc));
    } else if (::lseek(fd, 0, SEEK_SET) != 0) {
      // Other Ogg codecs (FLAC, Opus) are left to libsndfile below.
      int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
  }
  if (!state->vorbis) {
    SF_INFO info{};
    state->sf = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd, also on failure
    if (state->sf == nullptr) {
      std::string text = sf_strerror(nullptr);
      return std::unexpected(text.empty() ? std::string("无法识别的音频格式") : text);
    }
    state->channels = static_cast<std::uint16_t>(info.channels);
    state->rate = static_cast<std::uint32_t>(info.samplerate);
    state->seekable = info.seekable != 0;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) state->seek_preroll = kMp3SeekPreroll;
    state->pcm16 = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    if (info.frames >= 0 && info.frames != SF_COUNT_MAX) state->frames = static_cast<std::uint64_t>(info.frames);
  }
  if (state->channels == 0 || state->rate == 0) return std::unexpected(std::string("音频流没有声道或采样率"));
  state->fbuf.resize(state->vorbis ? 0 : kChunkFrames * state->channels);
  state->buf.resize(kChunkFrames * state->channels);
  return Decoder(std::move(state));
}

}  // namespace moravel::audio
