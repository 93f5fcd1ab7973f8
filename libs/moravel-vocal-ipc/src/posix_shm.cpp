// Named mappings on POSIX shared memory.
//
// Holders keep a read lock on the whole object with open-file-description locks (fcntl F_OFD_*):
// they belong to the open object, not to the process, are released when the last descriptor of
// it closes (also when the process is killed), change from write to read atomically, and can be
// tested without being taken. That is what the lifetime rule needs:
//   create: take the write lock without waiting; granted means nobody else holds the object, so
//           it is emptied and sized afresh (zeroed) and the lock is turned into a read lock;
//           refused means it is held, so wait for a read lock (a creator mid-way holds the write
//           lock for a moment) and take it as it is.
//   open:   an object that nobody else holds is what killed processes left behind: absent.
//           Otherwise take a read lock and test again (the last holder may have gone meanwhile).
#include "moravel_vocal_ipc/shared_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace moravel {

namespace {

constexpr std::string_view local_namespace = "Local\\";

bool is_plain_word(std::string_view s, std::size_t max_length) {
  if (s.empty() || s.size() > max_length) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return s != "." && s != "..";
}

std::string system_error(int error) { return std::strerror(error); }

int set_lock(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole object
  int rc;
  do {
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Whether another open of the object holds a lock on it (this one's own lock does not count).
// A failing test counts as held: the caller then goes on as if the object were in use.
bool held_by_others(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

std::string open_failure(std::string_view name, std::string_view cause) {
  return "打开共享内存失败（Moravel是否已启动？）" + std::string(name) + ": " + std::string(cause);
}

std::string create_failure(std::string_view call, std::string_view name, std::string_view cause) {
  return std::string(call) + "(" + std::string(name) + ") 失败: " + std::string(cause);
}

// Refuses an object that another user made under our name (/dev/shm is shared by all users).
bool owned_by_us(const struct stat& st) { return st.st_uid == ::geteuid(); }

}  // namespace

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      view(std::exchange(other.view, nullptr)),
      size(std::exchange(other.size, 0)) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  if (this != &other) {
    close_shared_mapping(*this);
    fd = std::exchange(other.fd, -1);
    view = std::exchange(other.view, nullptr);
    size = std::exchange(other.size, 0);
  }
  return *this;
}

SharedMapping::~SharedMapping() { close_shared_mapping(*this); }

std::expected<std::string, std::string> shared_mapping_path(std::string_view name) {
  std::string_view word = name;
  if (word.starts_with(local_namespace)) word.remove_prefix(local_namespace.size());
  if (!is_plain_word(word, 200)) return std::unexpected("共享内存名称无效: " + std::string(name));
  std::string prefix;
  if (const char* env = std::getenv("MORAVEL_SHM_PREFIX"); env != nullptr && *env != '\0') {
    if (!is_plain_word(env, 100)) {
      return std::unexpected("MORAVEL_SHM_PREFIX 无效: " + std::string(env));
    }
    prefix = env;
  } else {
    prefix = "moravel-" + std::to_string(::geteuid()) + "-";
  }
  return "/" + prefix + std::string(word);
}

std::expected<SharedMapping, std::string> open_shared_mapping(std::string_view name, bool create,
                                                              std::uint64_t size) {
  auto path = shared_mapping_path(name);
  if (!path) return std::unexpected(path.error());

  SharedMapping mapping;
  struct stat st {};
  if (create) {
    if (size == 0 || size > 0xFFFF'FFFFu) {
      return std::unexpected(create_failure("shm_open", name, system_error(EINVAL)));
    }
    mapping.fd = ::shm_open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (mapping.fd < 0) return std::unexpected(create_failure("shm_open", name, system_error(errno)));
    if (::fstat(mapping.fd, &st) != 0) {
      return std::unexpected(create_failure("fstat", name, system_error(errno)));
    }
    if (!owned_by_us(st)) return std::unexpected(create_failure("shm_open", name, system_error(EPERM)));
    if (set_lock(mapping.fd, F_WRLCK, false) == 0) {
      // Alone on it: whatever it held belongs to nobody, start from zeroed memory.
      if (::ftruncate(mapping.fd, 0) != 0 || ::ftruncate(mapping.fd, static_cast<off_t>(size)) != 0) {
        return std::unexpected(create_failure("ftruncate", name, system_error(errno)));
      }
      if (set_lock(mapping.fd, F_RDLCK, false) != 0) {
        return std::unexpected(create_failure("fcntl", name, system_error(errno)));
      }
    } else if (errno == EAGAIN || errno == EACCES) {
      if (set_lock(mapping.fd, F_RDLCK, true) != 0) {
        return std::unexpected(create_failure("fcntl", name, system_error(errno)));
      }
    } else {
      return std::unexpected(create_failure("fcntl", name, system_error(errno)));
    }
    if (::fstat(mapping.fd, &st) != 0) {
      return std::unexpected(create_failure("fstat", name, system_error(errno)));
    }
  } else {
    mapping.fd = ::shm_open(path->c_str(), O_RDWR | O_CLOEXEC, 0);
    if (mapping.fd < 0) return std::unexpected(open_failure(name, system_error(errno)));
    if (::fstat(mapping.fd, &st) != 0) return std::unexpected(open_failure(name, system_error(errno)));
    if (!owned_by_us(st)) return std::unexpected(open_failure(name, system_error(EPERM)));
    if (!held_by_others(mapping.fd)) return std::unexpected(open_failure(name, system_error(ENOENT)));
    if (set_lock(mapping.fd, F_RDLCK, true) != 0) {
      return std::unexpected(open_failure(name, system_error(errno)));
    }
    if (!held_by_others(mapping.fd)) return std::unexpected(open_failure(name, system_error(ENOENT)));
    if (::fstat(mapping.fd, &st) != 0) return std::unexpected(open_failure(name, system_error(errno)));
  }

  if (st.st_size <= 0) {
    return std::unexpected("mmap(" + std::string(name) + ") 失败: " + system_error(EINVAL));
  }
  void* view = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                      MAP_SHARED, mapping.fd, 0);
  if (view == MAP_FAILED) return std::unexpected("mmap(" + std::string(name) + ") 失败");
  mapping.view = view;
  mapping.size = static_cast<std::size_t>(st.st_size);
  return mapping;
}

void close_shared_mapping(SharedMapping& mapping) {
  if (mapping.view != nullptr) {
    ::munmap(mapping.view, mapping.size);
    mapping.view = nullptr;
    mapping.size = 0;
  }
  if (mapping.fd >= 0) {
    ::close(mapping.fd);  // also drops this holder's lock
    mapping.fd = -1;
  }
}

}  // namespace moravel
