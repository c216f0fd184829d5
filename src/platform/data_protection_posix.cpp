#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <memory>

#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/owner_only_posix.hpp"

namespace zuv::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// First byte of every envelope; it is also authenticated with the message.
constexpr unsigned char kVersion = 1;

const char* const kCannotUnprotect = "Protected data cannot be turned back";

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw RuntimeError("Data protection failed");
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Writes a new key beside `key_file` and links it to that name, so that the key
// file appears whole or not at all and an existing one is never replaced: of two
// processes creating it at once, both end up with the one that was linked first.
// Every error names the key file, as a failed save names its file.
void create_key_file(const fs::path& key_file, const KeyFileSteps& steps) {
  make_dirs(key_file.parent_path(), 0700);
  std::string key = random_bytes(kKeySize);
  const fs::path temporary =
      key_file.parent_path() / (key_file.filename().string() + "." + hex(random_bytes(8)) + ".tmp");
  try {
    try {
      FileHandle file = create_new_file(temporary, 0600);
      steps.write(file, key);
      steps.sync(file);
      steps.close(file);
      OPENSSL_cleanse(key.data(), key.size());
      const int linked = steps.link(temporary, key_file);
      if (linked != 0 && linked != EEXIST) raise_os_error(linked, key_file.string());
      // Data protected with a key whose name a power cut took could never be read again.
      steps.sync_folder(key_file.parent_path());
    } catch (const OSError&) {
      reraise_os_error_naming(key_file.string());
    }
  } catch (...) {
    OPENSSL_cleanse(key.data(), key.size());
    try {
      (void)remove_file(temporary);
    } catch (const OSError&) {
      // Only a file without a name that matters; the error above is what counts.
    }
    throw;
  }
  (void)remove_file(temporary);
}

[[noreturn]] void refuse_key_file(const fs::path& key_file, const std::string& reason) {
  throw PermissionError(repr_str(key_file.string()) + " is unsafe: " + reason);
}

// The key file's bytes, after the owner-only rule of the module loader: the entry
// itself must be no link and this user's regular file. Ours but open to others is
// made private again rather than refused, as the lock folder is.
std::string read_key_file(const fs::path& key_file) {
  // No link is followed and a FIFO put in its place cannot block the open.
  const int fd = ::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) refuse_key_file(key_file, "it is a symbolic link");
    raise_os_error(errno, key_file.string());
  }
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) raise_os_error(errno, key_file.string());
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    if (::fchmod(fd, 0600) != 0) raise_os_error(errno, key_file.string());
    st.st_mode = (st.st_mode & S_IFMT) | 0600;
  }
  std::string reason = owner_only_reason(st, true, false);
  // The administrator's key is trusted only while others cannot read it either.
  if (reason.empty() && (st.st_mode & 077) != 0) reason = "other users can read it";
  if (!reason.empty()) refuse_key_file(key_file, reason);
  // One byte past a key is enough to call a longer file damaged.
  char buffer[kKeySize + 1];
  std::size_t filled = 0;
  while (filled < sizeof buffer) {
    const ssize_t got = ::read(fd, buffer + filled, sizeof buffer - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      OPENSSL_cleanse(buffer, sizeof buffer);
      raise_os_error(errno, key_file.string());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  std::string bytes(buffer, filled);
  OPENSSL_cleanse(buffer, sizeof buffer);
  return bytes;
}

}  // namespace

const KeyFileSteps& system_key_file_steps() {
  static const KeyFileSteps steps{
      [](FileHandle& file, std::string_view bytes) { file.write_all(bytes); },
      [](FileHandle& file) { file.sync(); },
      [](FileHandle& file) { file.close(); },
      [](const fs::path& from, const fs::path& to) {
        return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      },
      [](const fs::path& folder) { sync_folder(folder); },
  };
  return steps;
}

DataProtection::DataProtection() : key_file_(default_key_file()), steps_(system_key_file_steps()) {}

DataProtection::DataProtection(fs::path key_file, const KeyFileSteps& steps)
    : key_file_(std::move(key_file)), steps_(steps) {}

DataProtection::~DataProtection() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

fs::path DataProtection::default_key_file() {
  return user_data_dir() / "data-protection.key";
}

const std::string& DataProtection::key(bool create) {
  if (loaded_) return key_;
  try {
    key_ = read_key_file(key_file_);
  } catch (const FileNotFoundError&) {
    if (!create) return key_;
    create_key_file(key_file_, steps_);
    key_ = read_key_file(key_file_);
  }
  loaded_ = true;
  return key_;
}

std::string DataProtection::protect(std::string_view plain) {
  const std::string& k = key(true);
  if (k.size() != kKeySize) {
    throw RuntimeError("The data protection key is damaged: " + key_file_.string());
  }
  const std::string nonce = random_bytes(kNonceSize);
  std::string out;
  out.reserve(1 + kNonceSize + plain.size() + kTagSize);
  out += static_cast<char>(kVersion);
  out += nonce;
  const std::size_t body = out.size();
  out.resize(body + plain.size() + kTagSize);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(k.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, o, 1) == 1 &&
      EVP_EncryptUpdate(ctx.get(), o + body, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), o + body + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + body + plain.size()) == 1;
  if (!ok) throw RuntimeError("Data protection failed");
  return out;
}

std::string DataProtection::unprotect(std::string_view envelope) {
  if (envelope.size() < 1 + kNonceSize + kTagSize ||
      static_cast<unsigned char>(envelope[0]) != kVersion) {
    throw ValueError(kCannotUnprotect);
  }
  const std::string& k = key(false);
  if (k.size() != kKeySize) throw ValueError(kCannotUnprotect);
  const auto* e = reinterpret_cast<const unsigned char*>(envelope.data());
  const std::size_t text_size = envelope.size() - 1 - kNonceSize - kTagSize;
  std::string plain(text_size, '\0');
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  // The tag is only read by the library; the cast drops a const it never uses.
  auto* tag = const_cast<unsigned char*>(e + 1 + kNonceSize + text_size);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(k.data()), e + 1) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, e, 1) == 1 &&
      EVP_DecryptUpdate(ctx.get(), p, &length, e + 1 + kNonceSize, static_cast<int>(text_size)) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), p + length, &length) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    throw ValueError(kCannotUnprotect);
  }
  return plain;
}

std::string protect(std::string_view plain) {
  DataProtection protection;
  return protection.protect(plain);
}

std::string unprotect(std::string_view envelope) {
  DataProtection protection;
  return protection.unprotect(envelope);
}

}  // namespace zuv::platform
