// The replaceable interface, path mapping and the free functions of the
// operating-system layer. The free functions only forward to CurrentOS(), so
// a test that installs a wrapper sees every call the engine makes.
#include "platform/os/os.h"

#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/locale/platform_locale.h"

namespace tessel::os {
namespace {

// nullptr means the native implementation.
std::atomic<TOSInterface*> currentOS{nullptr};

// Where an unmapped drive leads: nothing can be created below /proc, so the
// path stays missing even for root.
const char* const UNMAPPED_DRIVE_ROOT = "/proc/tessel-unmapped-drive/";

}  // namespace

// Resolves the interface anew on each call, so a swap takes effect from the next forwarded call
// onward. The acquire load pairs with the release store in SetCurrentOS: a thread that sees the
// new pointer also sees the object fully built behind it.
TOSInterface& CurrentOS() {
  TOSInterface* os = currentOS.load(std::memory_order_acquire);
  return os != nullptr ? *os : NativeOS();
}

// Only the pointer is stored, so the object must stay alive until another interface or nullptr is
// installed.
void SetCurrentOS(TOSInterface* os) { currentOS.store(os, std::memory_order_release); }

// Compares addresses, so it is true both when nothing is installed and when the native object was
// installed explicitly.
bool OSNativeInstalled() { return &CurrentOS() == &NativeOS(); }

const void* TOSInterface::FileMapHead(TOSHandle, size_t) { return nullptr; }

void TOSInterface::FileUnmapHead(const void*, size_t) {}

const void* OSMapFileHead(TOSHandle handle, size_t length) {
  return CurrentOS().FileMapHead(handle, length);
}

// A null view is accepted and ignored, so the result of OSMapFileHead can be passed here without a
// check. The view goes to the native layer whatever is installed now, so it can still be given up
// after a wrapper has been swapped in or out.
void OSUnmapFileHead(const void* view, size_t length) {
  if (view != nullptr) NativeOS().FileUnmapHead(view, length);
}

// The portable fallback of the positional calls: seek there, transfer, and
// put the pointer back where it was, also after a failure (the transfer's
// errno is the one reported).
int32_t TOSInterface::FileReadAt(TOSHandle handle, int64_t offset, void* buffer, int32_t count) {
  // Checked before any seek, so a rejected call leaves the file pointer untouched.
  if (offset < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  // Seeking by 0 from the current position moves nothing and only reports where the pointer
  // stands. With the pointer at 100, a read of 16 bytes at 4096 seeks to 4096, leaves the pointer
  // at 4112 after the transfer, and then puts it back to 100.
  const int64_t saved = FileSeek(handle, OS_SEEK_CURRENT, 0);
  if (saved < 0 || FileSeek(handle, OS_SEEK_BEGIN, offset) != offset) return -1;
  const int32_t moved = FileRead(handle, buffer, count);
  // Saved because the restoring seek below may overwrite errno, and the caller must see the reason
  // the transfer failed.
  const int error = errno;
  FileSeek(handle, OS_SEEK_BEGIN, saved);
  errno = error;
  return moved;
}

int32_t TOSInterface::FileWriteAt(TOSHandle handle, int64_t offset, const void* buffer,
                                  int32_t count) {
  if (offset < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  // Asked even for a write of 0 bytes, so a handle that cannot report its position still fails;
  // the zero-length return then comes before anything is moved.
  const int64_t saved = FileSeek(handle, OS_SEEK_CURRENT, 0);
  if (saved < 0) return -1;
  if (count == 0) return 0;
  if (FileSeek(handle, OS_SEEK_BEGIN, offset) != offset) return -1;
  const int32_t moved = FileWrite(handle, buffer, count);
  const int error = errno;
  FileSeek(handle, OS_SEEK_BEGIN, saved);
  errno = error;
  return moved;
}

bool TOSInterface::FileIdentityOfName(const std::string& name, uint64_t& device,
                                      uint64_t& inode) {
  // The address test stops endless recursion: if the native object itself ran this default,
  // forwarding to NativeOS() would call this same method again. In that case the answer is false.
  return &NativeOS() != this && NativeOS().FileIdentityOfName(name, device, inode);
}

// Saves the raw pointer rather than CurrentOS(), so a previous nullptr is restored as nullptr.
// Guards may nest, but they must end in reverse order of creation, and `os` must outlive its
// guard.
TScopedOS::TScopedOS(TOSInterface& os) : previous_(currentOS.load(std::memory_order_acquire)) {
  SetCurrentOS(&os);
}

TScopedOS::~TScopedOS() { SetCurrentOS(previous_); }

std::string OSMapPath(const std::string& name) {
  std::string path = name;
  // Done before the drive test, so the code below needs to look for "/" only; paths without a
  // drive get this conversion too.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // The size test comes first so that path[1] exists. Exactly one ASCII letter before the colon
  // counts as a drive: "d:x" has one, "ab:x" does not and is returned at the next step.
  const bool hasDrive = path.size() >= 2 && path[1] == ':' &&
                        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!hasDrive) return path;

  // Clearing bit 0x20 upper-cases an ASCII letter ('d' 0x64 becomes 'D' 0x44). It is valid only
  // because hasDrive has already established that this is a letter.
  const char letter = static_cast<char>(path[0] & ~0x20);  // upper case
  const std::string variable = std::string("TESSEL_DRIVE_") + letter;
  const char* value = std::getenv(variable.c_str());
  // A variable that is set but empty counts as unmapped. Otherwise root would be empty, and
  // root.back() below needs at least one character.
  std::string root =
      (value != nullptr && *value != '\0') ? value : UNMAPPED_DRIVE_ROOT + std::string(1, letter);
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  // "D:" and "D:/" are the drive's root; "D:x" and "D:/x" both name x in it.
  std::string rest = path.substr(2);
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  // After the trimming above, root ends in "/" only when it is "/" itself, so this avoids a double
  // slash there. With drive D mapped to "/mnt/d/", "D:" gives "/mnt/d", "D:\" gives "/mnt/d/", and
  // both "D:x" and "D:\x" give "/mnt/d/x".
  const std::string separator = root.back() == '/' ? "" : "/";
  if (rest.empty()) return path.size() > 2 ? root + separator : root;
  return root + separator + rest;
}

namespace {

// The upper-case mapping of file names: that of the English (United States)
// locale over its code page, or ASCII alone when the locale services have
// no data for it.
std::array<uint8_t, 256> BuildFileNameUpper() {
  std::array<uint8_t, 256> table{};
  const locale::TPlatformLocale* english = locale::TPlatformLocale::Find("en_US", 1252);
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<uint8_t>(c);
    if (english != nullptr) {
      table[c] = english->UpperChar(byte);
    } else {
      table[c] = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : byte;
    }
  }
  return table;
}

bool SameCharIgnoringCase(char a, char b) {
  return OSFileNameUpper(static_cast<uint8_t>(a)) == OSFileNameUpper(static_cast<uint8_t>(b));
}

// * matches any run of characters, ? any one character; letters ignore case.
// Greedy, with one backtrack point: the last "*" seen.
bool WildcardMatch(std::string_view name, std::string_view mask) {
  size_t n = 0;
  size_t m = 0;
  size_t starMask = std::string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    // Tested before the literal comparison, so a "*" in the mask is a wildcard even where the name
    // holds a "*" too. The star first matches nothing: the mask moves on while the name stays.
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || SameCharIgnoringCase(mask[m], name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      // Let the last star swallow one more character and retry the mask just after it. For "abcbd"
      // against "a*bd", the "b" at index 1 matches but "c" is not "d"; the star grows to "b", then
      // to "bc", and "bd" fits at index 3. Earlier stars need no retry, since a later star can
      // absorb whatever they leave.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // The name is used up, so whatever is left of the mask after trailing stars has nothing to
  // match: "abc" fails against "abcd" but passes against "abc**".
  return m == mask.size();
}

}  // namespace

uint8_t OSFileNameUpper(uint8_t c) {
  // Built once, at the first call; the language makes this initialisation thread-safe, and the
  // table is only read afterwards.
  static const std::array<uint8_t, 256> table = BuildFileNameUpper();
  return table[c];
}

bool OSSameFileNameIgnoringCase(std::string_view a, std::string_view b) {
  // The mapping turns one byte into one byte, so names of different length can never be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameCharIgnoringCase(a[i], b[i])) return false;
  }
  return true;
}

bool OSMatchesFileMask(std::string_view name, std::string_view mask) {
  // The full mask goes first. For "readme" and "read*.*" it fails for lack of a dot, and the
  // second attempt with "read*" succeeds.
  if (WildcardMatch(name, mask)) return true;
  // "x.*" also matches "x" without any extension, so "*.*" matches all.
  return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
         name.find('.') == std::string_view::npos &&
         WildcardMatch(name, mask.substr(0, mask.size() - 2));
}

bool OSFileIdentityOfName(const std::string& name, uint64_t& device, uint64_t& inode) {
  return CurrentOS().FileIdentityOfName(name, device, inode);
}

// The name is handed on as given, without OSMapPath here, so an installed wrapper receives the
// stored form of the path.
TOSHandle OSFileOpen(const std::string& name, uint8_t mode, bool temporary) {
  return CurrentOS().FileOpen(name, mode, temporary);
}
TOSHandle OSFileCreate(const std::string& name, bool temporary) {
  return CurrentOS().FileCreate(name, temporary);
}
bool OSFileClose(TOSHandle handle) { return CurrentOS().FileClose(handle); }
bool OSFileDelete(const std::string& name) { return CurrentOS().FileDelete(name); }
bool OSFileRename(const std::string& oldName, const std::string& newName) {
  return CurrentOS().FileRename(oldName, newName);
}
bool OSFileLock(TOSHandle handle, int64_t offset, int64_t length) {
  return CurrentOS().FileLock(handle, offset, length);
}
bool OSFileUnlock(TOSHandle handle, int64_t offset, int64_t length) {
  return CurrentOS().FileUnlock(handle, offset, length);
}
int64_t OSFileSeek(TOSHandle handle, int origin, int64_t offset) {
  return CurrentOS().FileSeek(handle, origin, offset);
}
int32_t OSFileRead(TOSHandle handle, void* buffer, int32_t count) {
  return CurrentOS().FileRead(handle, buffer, count);
}
int32_t OSFileWrite(TOSHandle handle, const void* buffer, int32_t count) {
  return CurrentOS().FileWrite(handle, buffer, count);
}
int32_t OSFileReadAt(TOSHandle handle, int64_t offset, void* buffer, int32_t count) {
  return CurrentOS().FileReadAt(handle, offset, buffer, count);
}
int32_t OSFileWriteAt(TOSHandle handle, int64_t offset, const void* buffer, int32_t count) {
  return CurrentOS().FileWriteAt(handle, offset, buffer, count);
}
bool OSSetEndOfFile(TOSHandle handle) { return CurrentOS().SetEndOfFile(handle); }
bool OSFileFlush(TOSHandle handle) { return CurrentOS().FileFlush(handle); }
int32_t OSFileAttr(const std::string& name) { return CurrentOS().FileAttr(name); }
int32_t OSFileAge(const std::string& name) { return CurrentOS().FileAge(name); }
// FileAge also reports -1 for a directory, so this is true for files only; OSDirectoryExists
// answers for directories.
bool OSFileExists(const std::string& name) { return OSFileAge(name) != -1; }
int64_t OSSizeOfFile(const std::string& name) { return CurrentOS().SizeOfFile(name); }
double OSTimeStampOfFile(const std::string& name) { return CurrentOS().TimeStampOfFile(name); }
void OSListFiles(std::vector<std::string>& names, const std::string& pattern, bool withExtensions) {
  CurrentOS().ListFiles(names, pattern, withExtensions);
}
bool OSDirectoryExists(const std::string& name) { return CurrentOS().DirectoryExists(name); }
bool OSCreateDirectory(const std::string& name) { return CurrentOS().CreateDirectory(name); }

// POSIX lets a refused record lock report either value, so both count as busy.
bool OSIsLockConflict(int32_t error) { return error == EAGAIN || error == EACCES; }

std::string OSGetCurrentDirectory() { return CurrentOS().GetCurrentDirectory(); }
std::string OSGetTempDirectory() { return CurrentOS().GetTempDirectory(); }
// A fixed answer, as is the next one; neither consults the installed interface.
std::string OSGetWindowsDirectory() { return "/etc/"; }
std::string OSGetSystemDirectory() { return "/usr/lib/"; }
std::string OSGetModuleFileName() { return CurrentOS().GetModuleFileName(); }
std::string OSGetComputerName() { return CurrentOS().GetComputerName(); }
std::string OSGetUserName() { return CurrentOS().GetUserName(); }
uint32_t OSGetProcessID() { return CurrentOS().GetProcessID(); }
uint32_t OSGetThreadID() { return CurrentOS().GetThreadID(); }
void OSSleep(uint32_t milliseconds) { CurrentOS().Sleep(milliseconds); }
// Measure intervals by unsigned subtraction, which survives the wrap: from 4294967290 to 10 the
// 32-bit difference is 16 ms.
uint32_t OSGetTickCount() { return CurrentOS().GetTickCount(); }
uint32_t OSRandom(uint32_t range) { return CurrentOS().Random(range); }
// The enumerators equal the descriptor numbers 0, 1 and 2, so the cast is enough.
bool OSIsTerminal(TStandardStream stream) { return ::isatty(static_cast<int>(stream)) == 1; }

int64_t OSGetResidentMemory() {
  // The second number of statm is the resident set in pages.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  long long size = 0;
  long long resident = 0;
  // The first number is read only to get past it. Both must parse, or the result is 0.
  const bool read = std::fscanf(statm, "%lld %lld", &size, &resident) == 2;
  std::fclose(statm);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (!read || resident < 0 || page <= 0) return 0;
  // Widened before multiplying, so the product is 64-bit: 2500 pages of 4096 bytes give 10240000.
  return static_cast<int64_t>(resident) * page;
}

bool OSReadSecretLine(const std::string& prompt, std::string& line) {
  line.clear();
  // With input from a pipe or file there is no prompt and no terminal setting is touched; only the
  // reading loop runs.
  const bool terminal = ::isatty(0) == 1;
  termios saved{};
  if (terminal) {
    (void)!::write(2, prompt.data(), prompt.size());
    // The settings must be known before echo is switched off, since `saved` is what gets restored
    // after the line.
    if (::tcgetattr(0, &saved) != 0) return false;
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(0, TCSAFLUSH, &quiet);
  }
  char ch = 0;
  bool any = false;
  ssize_t n = 0;
  // One byte per read, so nothing beyond the newline is taken from standard input and the next
  // reader finds it there.
  while ((n = ::read(0, &ch, 1)) == 1 && ch != '\n') {
    any = true;
    if (ch != '\r') line += ch;
  }
  if (terminal) {
    ::tcsetattr(0, TCSAFLUSH, &saved);
    (void)!::write(2, "\n", 1);
  }
  // An empty line ends with n == 1 and is a success with `line` empty. A last line without a
  // newline succeeds through `any`. Only input that ends before any byte gives false here.
  return any || n == 1;
}

std::string OSBackSlash() { return "\\"; }
std::string OSForwardSlash() { return "/"; }
std::string OSColon() { return ":"; }
std::string OSExtSeparator() { return "."; }

double OSGetVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return 0.0;
  // The release starts "major.minor.patch-..."; keep "major.minor".
  const char* release = name.release;
  char* end = nullptr;
  const long major = std::strtol(release, &end, 10);
  // Without a dot after the number only the major part is returned; text that does not start with
  // a number gives 0.
  if (end == release || *end != '.') return static_cast<double>(major);
  const char* minorText = end + 1;
  const long minor = std::strtol(minorText, &end, 10);
  double fraction = static_cast<double>(minor);
  // Divides once per digit of the minor text, so its length sets the scale: "5.15" has two digits,
  // 15 becomes 0.15, and the result is 5.15. With no digits after the dot the fraction stays 0.
  for (const char* p = minorText; p < end; ++p) fraction /= 10.0;
  return static_cast<double>(major) + fraction;
}

int32_t OSGetPlatform() { return OS_PLATFORM_POSIX; }

}  // namespace tessel::os
