// The runtime download script: a POSIX sh script that the player writes into the runtime's logs
// folder before every run and starts with /bin/sh (see runtime_download.hpp). It reads the
// manifest with curl and jq, picks the Python runtime package by GPU (nvidia-smi -L), downloads
// each missing file resumably (curl --continue-at -, then wget -c), checks its SHA-256 and size,
// unpacks the archives (bsdtar, then unzip) and prints one line per step on standard output:
//
//   skip pretrained_models/rmvpe.pt (rmvpe.pt)
//   待下载 2 个资源，合计约 1.2 GB（curl/wget 断点续传；失败可重装续传）
//   download hubert_base.pt (181.0 MB) — 支持断点续传     resume hubert_base.pt from 12.0 MB / 181.0 MB
//   download-curl hubert_base.pt                          curl-failed exit=28, fallback
//   download-http hubert_base.pt                            … 30.2 MB / 181.0 MB (16.7%)
//   extract python-runtime-py310-linux-x86_64-cpu.zip
//   RVC runtime download finished.                        RVC runtime assets ready.
//
// An error ends the run with its message on standard error and exit status 1. Downloads only go
// over https (redirects included) and nothing is installed whose manifest entry lacks a SHA-256.
#pragma once

#include <string>
#include <string_view>

namespace moravel {

// The runtime's remote files, as the manifest names them.
struct RuntimePackage {
  std::string_view variant;  // "cpu", "cuda", "legacy"
  std::string_view file_name;
};
inline constexpr RuntimePackage kRuntimePackages[] = {
    {"cpu", "python-runtime-py310-linux-x86_64-cpu.zip"},
    {"cuda", "python-runtime-py310-linux-x86_64-cuda.zip"},
    {"legacy", "python-runtime-py310-linux-x86_64.zip"},
};
inline constexpr std::string_view kPythonPackagesArchive = "python-packages-py310-linux-x86_64.zip";

// The file name of the script in the runtime's logs folder.
inline constexpr std::string_view kRuntimeScriptName = "rvc-runtime-download.sh";

// The script's text (UTF-8 without a byte-order mark, LF line ends), with the build's manifest
// address and the package table above filled in.
std::string runtime_download_script();

}  // namespace moravel
