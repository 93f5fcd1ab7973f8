/*
 * Produces the sh script that installs the conversion runtime, from the template in kScript and
 * four values inserted as text. runtime_download_script copies the template and calls fill once
 * per placeholder, while shell_word and curl_options prepare the value that may need quoting. When
 * run, the script fetches the manifest, lists the assets that are not ready, sorts them by size
 * and hands each to save_asset, which downloads to a partial file, checks it and then moves or
 * unpacks it into place. Installed files and partial downloads on disk are what one run passes to
 * the next.
 */
#include "rvc/runtime_script.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "cloud/endpoints.hpp"
#include "platform/http/http.hpp"

namespace moravel {

namespace {

// Goes to curl as --capath when an extra CA file is in use. It is written into the shell text
// without shell_word, so the path must hold no spaces or characters special to the shell.
constexpr std::string_view kSystemCertificates = "/etc/ssl/certs";

// @MANIFEST_URL@, @PACKAGES_FILE@, @RUNTIME_PACKAGES@ and @CURL_OPTIONS@ are filled in by
// runtime_download_script.
constexpr std::string_view kScript = R"SH(#!/bin/sh
# Installs the local conversion runtime into <install dir>/rvc-runtime: the portable Python, the
# private Python packages and the pretrained models listed by the runtime manifest. Written by the
# player before every run and started as
#   /bin/sh rvc-runtime-download.sh --install-dir DIR
# Every step prints one line on standard output (the player turns them into progress); an error
# ends the run with its message on standard error and exit status 1. Files already installed are
# skipped, partial downloads are resumed on the next run.
set -u
LC_ALL=C.UTF-8
export LC_ALL

MANIFEST_URL='@MANIFEST_URL@'

# file name|target path|archive|ready checks|priority
COMMON_ASSETS='hubert_base.pt|pretrained_models/hubert_base.pt||pretrained_models/hubert_base.pt|10
rmvpe.pt|pretrained_models/rmvpe.pt||pretrained_models/rmvpe.pt|20
AAA-nabric-effect.pth|weights/AAA-nabric-effect.pth||weights/AAA-nabric-effect.pth|30
@PACKAGES_FILE@|python-packages|zip|python-packages/fairseq python-packages/pyworld|40'

# The runtime package candidates: variant and file name.
RUNTIME_PACKAGES='@RUNTIME_PACKAGES@'
RUNTIME_READY='python/bin/python3'

die() {
  printf '%s\n' "$*" >&2
  exit 1
}

# Every transfer with curl goes through here.
fetch_with_curl() {
  curl@CURL_OPTIONS@ "$@"
}

install_dir=
while [ $# -gt 0 ]; do
  case $1 in
    --install-dir)
      [ $# -ge 2 ] || die "缺少参数 --install-dir 的值"
      install_dir=$2
      shift 2
      ;;
    *) die "未知参数：$1" ;;
  esac
done
[ -n "$install_dir" ] || die "缺少参数 --install-dir"
ROOT=$install_dir/rvc-runtime

manifest_file=
trap 'if [ -n "$manifest_file" ]; then rm -f "$manifest_file" "$manifest_file.order"; fi' EXIT

# Byte counts in units of 1024 with digit grouping: "1.50 GB", "12.3 MB", "1,000 KB", "17 B".
fmt_size() {
  awk -v b="$1" '
    function group(s,   head, tail, dot) {
      dot = index(s, ".")
      if (dot > 0) { head = substr(s, 1, dot - 1); tail = substr(s, dot) } else { head = s; tail = "" }
      while (length(head) > 3) { tail = "," substr(head, length(head) - 2) tail; head = substr(head, 1, length(head) - 3) }
      return head tail
    }
    BEGIN {
      if (b >= 1073741824) print group(sprintf("%.2f", b / 1073741824)) " GB"
      else if (b >= 1048576) print group(sprintf("%.1f", b / 1048576)) " MB"
      else if (b >= 1024) print group(sprintf("%.0f", b / 1024)) " KB"
      else print group(sprintf("%d", b)) " B"
    }'
}

file_size() {
  if [ -f "$1" ]; then
    wc -c <"$1" | tr -d ' '
  else
    echo 0
  fi
}

lower() {
  printf '%s' "$1" | tr '[:upper:]' '[:lower:]'
}

is_blank() {
  [ -z "$(printf '%s' "$1" | tr -d ' \t\r\n')" ]
}

# A1: a path relative to the runtime root; sets $path.
target_path() {
  case $1 in
    *..*) die "非法 RVC 资源路径：$1" ;;
  esac
  ! is_blank "$1" || die "非法 RVC 资源路径：$1"
  path=$ROOT/$1
}

# A3: the manifest item of an asset as compact JSON, "null" when there is none. File names and
# target paths compare without regard to letter case; runtime packages match by file name only.
find_item() { # file name, target path
  jq -c --arg name "$1" --arg target "$2" '
    def text: if type == "string" then ascii_downcase else "" end;
    (if (.items | type) == "array" then .items else [] end) as $items
    | ([$items[] | select(type == "object" and (.fileName | text) == ($name | ascii_downcase))] | first)
      // (if ($name | startswith("python-runtime-")) then null
          else ([$items[] | select(type == "object" and (.targetPath | text) == ($target | ascii_downcase))] | first)
          end)
      // null' "$manifest_file"
}

item_text() { # item, key: the value when it is a string, else empty
  printf '%s' "$1" | jq -r --arg key "$2" '.[$key] | if type == "string" then . else "" end'
}

item_size() { # item: sizeBytes as a whole number, 0 when it is none
  printf '%s' "$1" | jq -r '.sizeBytes
    | if type == "number" and . >= 0 then floor
      elif type == "string" and test("^[0-9]+$") then tonumber
      else 0 end'
}

# A2.
has_nvidia_gpu() {
  command -v nvidia-smi >/dev/null 2>&1 && nvidia-smi -L >/dev/null 2>&1
}

# A4.
asset_ready() { # target path, archive, ready checks
  if [ "$2" = zip ]; then
    for check in $3; do
      target_path "$check"
      [ -e "$path" ] || return 1
    done
    return 0
  fi
  target_path "$1"
  [ -e "$path" ]
}

# A link in the runtime folder may only lead to a place inside it: the script and the player
# write below these folders later, and a link that an archive planted would carry those writes
# elsewhere. True when the link at $1 (relative to the root) with the target $2 stays inside:
# a relative target whose ".." parts all come first and climb no higher than the root.
link_inside() { # link path, target
  case $2 in '' | /*) return 1 ;; esac
  saved_ifs=$IFS
  IFS=/
  set -f
  depth=-1 # the last part is the link itself
  for part in $1; do
    case $part in
      '' | .) ;;
      ..) depth=-1000 ;;
      *) depth=$((depth + 1)) ;;
    esac
  done
  up=0
  named=0
  for part in $2; do
    case $part in
      '' | .) ;;
      ..) if [ "$named" -eq 0 ]; then up=$((up + 1)); else up=1000; fi ;;
      *) named=1 ;;
    esac
  done
  IFS=$saved_ifs
  set +f
  [ "$depth" -ge 0 ] && [ "$up" -le "$depth" ]
}

# Sets $outside to the first link below the staging folder $1 (laid out like the root) that
# leads out of the root; false when there is one.
links_stay_inside() { # staging folder
  outside=
  find "$1" -type l >"$1.links" 2>/dev/null || { outside=$1; return 1; }
  while IFS= read -r link; do
    relative=${link#"$1"/}
    if ! target=$(readlink "$link") || ! link_inside "$relative" "$target"; then
      outside=$relative
      break
    fi
  done <"$1.links"
  rm -f "$1.links"
  [ -z "$outside" ]
}

# A5: a runtime package without a leading python folder is unpacked into it. The archive is
# unpacked into a staging folder beside, checked for links that lead out of the runtime folder
# (such an archive is refused and nothing of it is installed), then linked into place.
unpack() { # archive, file name
  into=
  case $2 in
    python-runtime-*)
      if listing=$(bsdtar -tf "$1" 2>/dev/null); then
        if ! printf '%s\n' "$listing" | grep -Eq '^(\./)?python(/|\\)'; then
          into=python
        fi
      fi
      ;;
  esac
  stage=$(mktemp -d "$ROOT/.unpack.XXXXXX") || die "创建目录失败：$ROOT"
  dest=$stage${into:+/$into}
  mkdir -p "$dest" || die "创建目录失败：$dest"
  if ! bsdtar -xf "$1" -C "$dest" 2>/dev/null; then
    unzip -o -q "$1" -d "$dest"
    status=$?
    # unzip's status 1 means warnings only.
    if [ "$status" -gt 1 ]; then
      rm -rf "$stage"
      die "解压失败：$2（unzip 退出码 $status）"
    fi
  fi
  if ! links_stay_inside "$stage"; then
    # Refused for what it holds: the next run fetches it anew instead of resuming it.
    rm -rf "$stage" "$1"
    die "解压失败：$2 含有指向运行环境目录之外的链接：$outside"
  fi
  # Hard links: the files move into place without being copied again.
  if ! cp -a -l --remove-destination "$stage/." "$ROOT/"; then
    rm -rf "$stage"
    die "解压失败：$2 无法放入运行环境目录"
  fi
  rm -rf "$stage"
}

# Plain HTTPS transfer with wget, resuming the file; a progress line at most every 2 seconds.
download_http() { # url, output file, expected size, label, size hint
  case $1 in
    https://*) ;;
    *) die "HTTP 下载失败：仅允许 https 地址：$4" ;;
  esac
  printf '%s\n' "download-http $4"
  log=$2.wget.log
  done_file=$2.wget.status
  rm -f "$log" "$done_file"
  (
    wget -c --max-redirect=0 --server-response -o "$log" -O "$2" "$1"
    echo $? >"$done_file"
  ) &
  last=$(date +%s)
  while [ ! -s "$done_file" ]; do
    sleep 0.5
    now=$(date +%s)
    if [ $((now - last)) -ge 2 ] && [ ! -s "$done_file" ]; then
      have=$(file_size "$2")
      if [ "$3" -gt 0 ]; then
        percent=$(awk -v a="$have" -v b="$3" 'BEGIN { printf "%.1f%%", 100 * a / b }')
      else
        percent='?'
      fi
      printf '  … %s / %s (%s)\n' "$(fmt_size "$have")" "$5" "$percent"
      last=$now
    fi
  done
  wait
  status=$(cat "$done_file")
  rm -f "$done_file"
  if [ "$status" -ne 0 ]; then
    code=$(sed -n 's/^ *HTTP\/[0-9.]* \([0-9][0-9][0-9]\).*/\1/p' "$log" | tail -n 1)
    rm -f "$log"
    [ -z "$code" ] || die "HTTP $code 下载失败：$4"
    die "HTTP 下载失败（wget 退出码 $status）：$4"
  fi
  rm -f "$log"
}

# Resumable download of one file: curl, then wget. A partial file that is a link is removed, not
# resumed: the transfer never writes through it.
download() { # url, output file, expected size, label
  if [ -L "$2" ]; then rm -f "$2"; fi
  have=$(file_size "$2")
  if [ "$3" -gt 0 ] && [ "$have" -gt "$3" ]; then
    rm -f "$2"
    have=0
  fi
  if [ "$3" -gt 0 ] && [ "$have" -eq "$3" ]; then
    printf '%s\n' "resume-complete $4 ($(fmt_size "$have"))"
    return 0
  fi
  if [ "$3" -gt 0 ]; then hint=$(fmt_size "$3"); else hint='未知大小'; fi
  if [ -e "$2" ]; then
    printf '%s\n' "resume $4 from $(fmt_size "$have") / $hint"
  else
    printf '%s\n' "download $4 ($hint) — 支持断点续传"
  fi
  if command -v curl >/dev/null 2>&1; then
    printf '%s\n' "download-curl $4"
    fetch_with_curl -L --fail --retry 5 --retry-delay 2 --connect-timeout 30 --no-progress-meter \
      --proto =https --proto-redir =https -o "$2" --continue-at - "$1"
    status=$?
    [ "$status" -ne 0 ] || return 0
    printf '%s\n' "curl-failed exit=$status, fallback"
  fi
  download_http "$1" "$2" "$3" "$4" "$hint"
}

save_asset() { # file name, target path, archive, ready checks
  item=$(find_item "$1" "$2") || die "读取运行环境清单失败：$1"
  [ "$item" != null ] || die "远端 RVC 清单缺少 $1"
  target_path "$2"
  target=$path
  mkdir -p "$(dirname "$target")" || die "创建目录失败：$(dirname "$target")"
  url=$(item_text "$item" url)
  if is_blank "$url"; then
    name=$(item_text "$item" fileName)
    ! is_blank "$name" || name=$1
    url=$base_url/$(jq -rn --arg s "$name" '$s | @uri')
  fi
  if [ "$3" = zip ]; then
    partial=$ROOT/$1.partial.zip
    old_zip=$ROOT/$1.download.zip
  else
    partial=$target.partial
    old_zip=
  fi
  for old in "$target.download" "$old_zip"; do
    if [ -n "$old" ] && [ "$old" != "$partial" ] && [ -e "$old" ]; then rm -rf "$old"; fi
  done
  expected=$(item_size "$item")
  sha256=$(lower "$(item_text "$item" sha256)")
  # Nothing is installed that the manifest does not vouch for.
  [ -n "$sha256" ] || die "校验失败：$1 清单缺少 sha256，拒绝安装未经校验的文件"
  download "$url" "$partial" "$expected" "$1"
  actual=$(sha256sum "$partial" | cut -d ' ' -f 1)
  if [ "$actual" != "$sha256" ]; then
    rm -f "$partial"
    die "校验失败：$1 sha256 不匹配（已删除损坏文件，请重试安装续传）"
  fi
  if [ "$expected" -gt 0 ] && [ "$(file_size "$partial")" -ne "$expected" ]; then
    die "校验失败：$1 大小不匹配（已保留断点，重新安装将续传）"
  fi
  if [ "$3" = zip ]; then
    printf '%s\n' "extract $1"
    unpack "$partial" "$1"
    rm -f "$partial"
    asset_ready "$2" "$3" "$4" || die "RVC 运行资源解压后仍缺少关键文件：$1"
  else
    mv -f "$partial" "$target" || die "保存文件失败：$target"
  fi
}

fetch_manifest() {
  manifest_file=$(mktemp "${TMPDIR:-/tmp}/rvc-manifest.XXXXXX") || die "运行环境清单下载失败请重试。无法创建临时文件"
  if command -v curl >/dev/null 2>&1; then
    error=$(fetch_with_curl -L --fail --silent --show-error --retry 3 --connect-timeout 30 \
      --proto =https --proto-redir =https -o "$manifest_file" "$MANIFEST_URL" 2>&1) ||
      die "运行环境清单下载失败请重试。$error"
  else
    error=$(wget -q --max-redirect=0 -O "$manifest_file" "$MANIFEST_URL" 2>&1) ||
      die "运行环境清单下载失败请重试。$error"
  fi
  error=$(jq -e 'type == "object"' "$manifest_file" 2>&1 >/dev/null) ||
    die "运行环境清单下载失败请重试。${error:-清单不是 JSON 对象}"
  base_url=$(jq -r '.baseUrl | if type == "string" then . else "" end' "$manifest_file")
  ! is_blank "$base_url" || die "运行环境清单无效请重试。"
  while :; do
    case $base_url in
      */) base_url=${base_url%/} ;;
      *) break ;;
    esac
  done
}

choose_runtime_package() {
  if has_nvidia_gpu; then
    echo "检测到 NVIDIA GPU：优先 CUDA 运行时（体积较大，可断点续传）"
    order='cuda cpu legacy'
  else
    echo "未检测到 NVIDIA GPU：优先 CPU 运行时小包（更快）"
    order='cpu legacy cuda'
  fi
  for variant in $order; do
    package=$(printf '%s\n' "$RUNTIME_PACKAGES" | awk -v v="$variant" '$1 == v { print $2 }')
    item=$(find_item "$package" python)
    [ "$item" != null ] || continue
    size=$(item_size "$item")
    echo "选用运行时：$package（$(fmt_size "$size")）"
    if [ "$variant" = cuda ] || { [ "$variant" = legacy ] && [ "$size" -gt 1610612736 ]; }; then
      echo "提示：该包可能达数 GB；中断后重新安装会从断点继续，无需从头下。"
    fi
    runtime_asset="$package|python|zip|$RUNTIME_READY|90"
    return 0
  done
  die "远端清单缺少便携 Python 运行时，请重新安装后重试。"
}

for folder in pretrained_models weights python-packages python; do
  mkdir -p "$ROOT/$folder" || die "创建目录失败：$ROOT/$folder"
done
fetch_manifest

assets=$COMMON_ASSETS
if [ -e "$ROOT/$RUNTIME_READY" ]; then
  echo "skip python (already installed)"
else
  choose_runtime_package
  assets="$assets
$runtime_asset"
fi

missing=
count=0
total=0
while IFS='|' read -r file target archive checks priority <&3; do
  if asset_ready "$target" "$archive" "$checks"; then
    echo "skip $target ($file)"
    continue
  fi
  item=$(find_item "$file" "$target")
  size=0
  [ "$item" = null ] || size=$(item_size "$item")
  total=$((total + size))
  count=$((count + 1))
  # Smallest first; an item without a size sorts by its priority in GiB.
  key=$size
  [ "$size" -gt 0 ] || key=$((priority * 1073741824))
  missing="$missing$key|$file|$target|$archive|$checks
"
done 3<<EOF
$assets
EOF

if [ "$count" -eq 0 ]; then
  echo "RVC runtime assets ready."
  exit 0
fi
echo "待下载 $count 个资源，合计约 $(fmt_size "$total")（curl/wget 断点续传；失败可重装续传）"

printf '%s' "$missing" | sort -s -t '|' -k 1,1n >"$manifest_file.order"
while IFS='|' read -r key file target archive checks <&3; do
  save_asset "$file" "$target" "$archive" "$checks"
done 3<"$manifest_file.order"
rm -f "$manifest_file.order"
echo "RVC runtime download finished."
)SH";

// A word for the shell, single-quoted.
std::string shell_word(std::string_view text) {
  // Between single quotes the shell expands nothing, so dollar signs, backslashes, spaces and
  // newlines pass through unchanged, and the quote itself is the one character needing treatment.
  // Empty input gives '', which the shell still counts as an argument.
  std::string out = "'";
  // A quote inside the text ends the quoted part, adds an escaped quote and starts a new quoted
  // part: a'b comes out as 'a'\''b', which the shell joins back into one word.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Empty, except in a development build whose player talks to the stand-in cloud: then the
// script's curl reaches the same hosts at the stand-in's port and trusts its test CA beside the
// system's roots, as the player's own client does.
std::string curl_options() {
  const http::DevOverrides dev = http::dev_overrides();
  // Each option is appended with a leading space because the placeholder sits directly behind the
  // word curl in fetch_with_curl. An empty result leaves plain curl "$@", and one entry x gives
  // curl --connect-to 'x' "$@".
  std::string out;
  // curl accepts --connect-to repeatedly, so each entry becomes its own option and the list order
  // is kept.
  for (const std::string& entry : dev.connect_to) out += " --connect-to " + shell_word(entry);
  // Without an extra CA file neither certificate option is written, and curl keeps its built-in
  // defaults.
  if (!dev.extra_ca_file.empty()) {
    out += " --cacert " + shell_word(dev.extra_ca_file);
    // The error_code overload returns false instead of throwing when the folder cannot be
    // examined, so such a system just gets no --capath. The check looks at the machine that builds
    // the text, which suits a script started on that same machine.
    std::error_code ec;
    // --cacert replaces curl's default bundle, so without this folder the public hosts would no
    // longer verify against the system's roots.
    if (std::filesystem::is_directory(kSystemCertificates, ec)) out += fmt::format(" --capath {}", kSystemCertificates);
  }
  return out;
}

// Replaces the first occurrence only, which is enough because each placeholder stands once in the
// template. The search begins at the start of the text every time, so it also passes over values
// inserted earlier: a value must not contain a placeholder that is filled later. The value goes in
// as it is, and any quoting has to suit the place where the placeholder stands.
void fill(std::string& text, std::string_view placeholder, std::string_view value) {
  const size_t at = text.find(placeholder);
  // A missing placeholder means that the template and this code no longer agree. That is a
  // programming error, so it throws instead of yielding a script with an unfilled or lost setting.
  if (at == std::string::npos) throw std::logic_error(fmt::format("script placeholder {} missing", placeholder));
  text.replace(at, placeholder.size(), value);
}

}  // namespace

// Changes to the template should keep a few of its conventions. Its functions hand results back
// through global variables: target_path sets path, links_stay_inside sets outside, and
// choose_runtime_package sets runtime_asset. Both asset loops read their list from descriptor 3,
// so a command in the loop body that reads standard input cannot swallow the remaining rows. Under
// set -u a variable must be assigned before its first use, which is why several start out empty.
std::string runtime_download_script() {
  // A fresh copy for each call, since kScript is constant. The template is a raw string, so its
  // backslashes reach the shell untouched and the text may contain anything but the closing
  // delimiter. Among its rules is the link check: for a link a/b, link_inside computes depth 1, so
  // the target ../x is accepted with one step up, while ../../x needs two and is refused.
  std::string text(kScript);
  std::string packages;
  // Writes one "variant file_name" row per package, with a newline before every row but the first.
  // The script's awk splits rows at whitespace, so neither field may contain any. Variants must
  // match the words in the order lists of choose_runtime_package, which tries cuda, cpu, legacy
  // with an NVIDIA GPU and cpu, legacy, cuda without one. File names must keep the python-runtime-
  // prefix: find_item uses it to match by file name alone, and unpack to decide whether the
  // archive needs a python folder around it.
  for (const RuntimePackage& p : kRuntimePackages) packages += fmt::format("{}{} {}", packages.empty() ? "" : "\n", p.variant, p.file_name);
  // Single-quoted in the script: none of these values holds a quote.
  fill(text, "@MANIFEST_URL@", cloud::default_manifest_url());
  // This name lands in a row of COMMON_ASSETS whose fields are separated by '|', so it must not
  // contain that character. The script looks it up in the manifest without regard to case, falling
  // back to the target path python-packages, and also derives the partial file's name from it,
  // ending in .partial.zip under the runtime root.
  fill(text, "@PACKAGES_FILE@", kPythonPackagesArchive);
  // The chosen package joins the asset list with priority 90. Priority matters only when the
  // manifest gives no size: the sort key is then the priority times 1073741824, so an unsized
  // runtime sorts as 90 GiB, behind unsized hubert_base.pt at 10 GiB. Known sizes sort by their
  // byte count, smallest first.
  fill(text, "@RUNTIME_PACKAGES@", packages);
  // Filled outside quotes, unlike the other three, because the value has to split into several
  // shell words; this is why curl_options quotes its own arguments. Both the manifest request and
  // the asset downloads go through fetch_with_curl, so both pick the options up, whereas the wget
  // fallbacks do not use them.
  fill(text, "@CURL_OPTIONS@", curl_options());
  // The same text serves first installs and retries, because the script decides from what is on
  // disk. With an expected size of 100 bytes, a partial file of 60 is resumed, one of 100 goes
  // straight to the checksum, and one of 120 is deleted and fetched from the start.
  return text;
}

}  // namespace moravel
