// The file system's primitive operations on POSIX systems. Linux gets the
// most from its own calls (swapping two names, extended attributes,
// attribute flags); elsewhere the same operations
// either use the portable calls or say they are not possible here.

#include "platform_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#elif defined(__APPLE__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

int fd_of(const fs_handle& handle)
{
    return static_cast<int>(handle.native());
}

int fd_of(const fs_folder& folder)
{
    return fd_of(folder.handle);
}

// What systems and file systems answer for a call, a flag or an argument
// they do not have.
bool no_such_feature(int error)
{
    return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == ENOTTY || error == EINVAL;
}

fs_error error_of(int error)
{
    if (no_such_feature(error))
        return fs_error::unsupported;
    switch (error) {
    case ENOENT:
        return fs_error::missing;
    case EEXIST:
        return fs_error::name_taken;
    case EACCES:
    case EPERM:
        return fs_error::denied;
    case EROFS:
        return fs_error::read_only;
    case EXDEV:
        return fs_error::other_device;
    case EBUSY:
    case ETXTBSY:
        return fs_error::in_use;
    case ENAMETOOLONG:
        return fs_error::name_too_long;
    case EMLINK:
        return fs_error::too_many_links;
    default:
        return fs_error::other;
    }
}

fs_result from_errno(int error)
{
    return {error_of(error), std::strerror(error)};
}

fs_result last_error()
{
    return from_errno(errno);
}

// A call that answered with `error` where the system or the file system
// lacks what it asked for.
fs_result unsupported(int error)
{
    return {fs_error::unsupported, std::strerror(error)};
}

// When the file's bytes last changed, to the nanosecond.
const struct timespec& modified_at(const struct stat& st)
{
#if defined(__APPLE__)
    return st.st_mtimespec;
#else
    return st.st_mtim;
#endif
}

file_facts facts_of(const struct stat& st)
{
    file_facts facts;
    facts.kind = S_ISREG(st.st_mode)   ? file_kind::regular
                 : S_ISDIR(st.st_mode) ? file_kind::folder
                 : S_ISLNK(st.st_mode) ? file_kind::link
                                       : file_kind::other;
    facts.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(modified_at(st).tv_sec),
                      static_cast<std::int64_t>(modified_at(st).tv_nsec)};
    facts.link_count = static_cast<std::uint64_t>(st.st_nlink);
    facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    facts.owner = static_cast<std::uint32_t>(st.st_uid);
    facts.group = static_cast<std::uint32_t>(st.st_gid);
    return facts;
}

// fsync, or where the system has it the call that also empties the drive's
// own cache: on macOS fsync leaves the bytes there. File systems that cannot
// do that (network shares) say so, and get the plain fsync.
int sync_to_drive(int fd)
{
#if defined(F_FULLFSYNC)
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
    if (!no_such_feature(errno))
        return -1;
#endif
    return ::fsync(fd);
}

sigset_t interruptions()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&set, signal_number);
    return set;
}

#if defined(__linux__)

// Attribute flags a user may set on a file and that say how it is kept;
// append-only and immutable are not among them, since a list that has
// them cannot be written at all.
constexpr int CARRIED_FLAGS = FS_NOATIME_FL | FS_NODUMP_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL |
                              FS_SECRM_FL | FS_UNRM_FL | FS_JOURNAL_DATA_FL;

// The file's attribute flags; 0 where the file system has none.
fs_result flags_of(int fd, int& flags)
{
    flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 && !no_such_feature(errno))
        return last_error();
    return fs_ok();
}

// `changed` says whether any flag was set, to be checked afterwards: some
// file systems ignore some flags without saying so.
fs_result copy_flags(int from, int to, bool& changed)
{
    int list_flags = 0;
    int made_flags = 0;
    if (fs_result got = flags_of(from, list_flags); !got.ok())
        return got;
    if (fs_result got = flags_of(to, made_flags); !got.ok())
        return got;
    // What the folder passed on to the new file goes too.
    int const wanted = (made_flags & ~CARRIED_FLAGS) | (list_flags & CARRIED_FLAGS);
    changed = wanted != made_flags;
    if (changed && ::ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0)
        return last_error();
    return fs_ok();
}

bool same_flags(int from, int to)
{
    int list_flags = 0;
    int made_flags = 0;
    return flags_of(from, list_flags).ok() && flags_of(to, made_flags).ok() &&
           (list_flags & CARRIED_FLAGS) == (made_flags & CARRIED_FLAGS);
}

using attribute_map = std::map<std::string, std::string>;

// Every extended attribute the user may see: access lists, security
// labels, user attributes. None where the file system has none.
fs_result attributes_of(int fd, attribute_map& attributes)
{
    attributes.clear();
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    std::string names;
    while (size > 0) {
        names.resize(static_cast<std::size_t>(size));
        size = ::flistxattr(fd, names.data(), names.size());
        if (size >= 0 || errno != ERANGE)
            break;
        size = ::flistxattr(fd, nullptr, 0);
    }
    if (size < 0)
        return no_such_feature(errno) ? fs_ok() : last_error();
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        std::string const name = names.c_str() + at;
        std::string value;
        ssize_t length = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        while (length > 0) {
            value.resize(static_cast<std::size_t>(length));
            length = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
            if (length >= 0 || errno != ERANGE)
                break;
            length = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        }
        if (length < 0)
            return last_error();
        value.resize(static_cast<std::size_t>(length));
        attributes.emplace(name, std::move(value));
    }
    return fs_ok();
}

// `wanted` is what the list carries; `changed` says whether anything was
// set or removed, to be checked afterwards.
fs_result copy_attributes(int from, int to, attribute_map& wanted, bool& changed)
{
    attribute_map present;
    if (fs_result got = attributes_of(from, wanted); !got.ok())
        return got;
    if (fs_result got = attributes_of(to, present); !got.ok())
        return got;
    // What the folder's defaults put on the new file (an access list, for
    // one) would give it access the list does not give.
    changed = false;
    for (const auto& [name, value] : present) {
        if (wanted.contains(name))
            continue;
        if (::fremovexattr(to, name.c_str()) != 0)
            return last_error();
        changed = true;
    }
    for (const auto& [name, value] : wanted) {
        auto const found = present.find(name);
        if (found != present.end() && found->second == value)
            continue;
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return last_error();
        changed = true;
    }
    return fs_ok();
}

bool has_attributes(int fd, const attribute_map& wanted)
{
    attribute_map present;
    return attributes_of(fd, present).ok() && present == wanted;
}

#else

// Other systems: only the owner and the mode are carried over, and only
// where the list has no extended attributes that would be lost.
using attribute_map = int;

fs_result copy_flags(int, int, bool& changed)
{
    changed = false;
    return fs_ok();
}

bool same_flags(int, int)
{
    return true;
}

fs_result copy_attributes(int from, int, attribute_map&, bool& changed)
{
    changed = false;
#if defined(__APPLE__)
    if (::flistxattr(from, nullptr, 0, 0) != 0)
        return unsupported(ENOTSUP);
#else
    static_cast<void>(from);
#endif
    return fs_ok();
}

bool has_attributes(int, const attribute_map&)
{
    return true;
}

#endif

} // namespace

fs_result fs_handle::close()
{
    int const fd = static_cast<int>(std::exchange(native_, -1));
    if (fd == -1 || ::close(fd) == 0)
        return fs_ok();
    return last_error();
}

fs_result check_may_write(const fs_handle& file)
{
#if defined(__linux__) && defined(AT_EMPTY_PATH) && defined(AT_EACCESS)
    // faccessat2 (Linux 5.8) asks the file held, as the effective user;
    // kernels before it answer EINVAL or ENOSYS, and a sandbox that lacks
    // it may answer EPERM.
    if (::faccessat(fd_of(file), "", W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0)
        return last_error();
    return fs_ok();
#else
    static_cast<void>(file);
    return unsupported(ENOTSUP);
#endif
}

fs_result try_lock_exclusively(const fs_handle& file, bool& locked)
{
    int result = 0;
    do {
        result = ::flock(fd_of(file), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    locked = result == 0;
    if (result != 0 && errno != EWOULDBLOCK)
        return errno == ENOLCK ? unsupported(errno) : last_error();
    return fs_ok();
}

fs_result describe(const fs_handle& file, file_facts& facts)
{
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0)
        return last_error();
    facts = facts_of(st);
    return fs_ok();
}

std::uint32_t runner_id()
{
    // Who the run acts as never changes while it runs.
    static auto const runner = static_cast<std::uint32_t>(::geteuid());
    return runner;
}

system_kind this_system()
{
#if defined(__linux__)
    return system_kind::linux_system;
#else
    return system_kind::other_posix;
#endif
}

fs_result describe_in(const fs_folder& folder, const std::string& name, file_facts& facts)
{
    // The folder itself through its handle, which needs no right to search
    // it (a folder held only to work in, too).
    bool const itself = name == ".";
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
    // What the file system last told, not asked again: a FUSE file system's
    // program could make the question wait for ever.
    struct statx stx {};
    if (::statx(fd_of(folder), itself ? "" : name.c_str(),
                AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_BASIC_STATS,
                &stx) != 0)
        return last_error();
    struct stat st {};
    st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st.st_ino = stx.stx_ino;
    st.st_size = static_cast<off_t>(stx.stx_size);
    st.st_mtim.tv_sec = stx.stx_mtime.tv_sec;
    st.st_mtim.tv_nsec = stx.stx_mtime.tv_nsec;
    st.st_nlink = stx.stx_nlink;
    st.st_mode = stx.stx_mode;
    st.st_uid = stx.stx_uid;
    st.st_gid = stx.stx_gid;
    facts = facts_of(st);
    facts.mount_root = (stx.stx_attributes_mask & stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    facts.append_only = (stx.stx_attributes & STATX_ATTR_APPEND) != 0;
#else
    struct stat st {};
    if ((itself ? ::fstat(fd_of(folder), &st) : ::fstatat(fd_of(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW)) != 0)
        return last_error();
    facts = facts_of(st);
#if defined(UF_APPEND)
    facts.append_only = (st.st_flags & (UF_APPEND | SF_APPEND)) != 0;
#endif
#endif
    return fs_ok();
}

fs_result read_at(const fs_handle& file, std::int64_t offset, char* buffer, std::size_t size, std::size_t& got)
{
    ssize_t result = 0;
    do {
        result = ::pread(fd_of(file), buffer, size, static_cast<off_t>(offset));
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return last_error();
    got = static_cast<std::size_t>(result);
    return fs_ok();
}

namespace {

// A folder the user may enter but not list cannot be opened for reading;
// it can still be used to create and rename files in, though not synced.
fs_result open_folder_at(int base, const std::string& path, fs_folder& folder, int flags = 0)
{
    int fd = ::openat(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
#if defined(O_PATH)
    if (fd < 0 && errno == EACCES) {
        fd = ::openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
        folder.can_sync = false;
    }
#endif
    if (fd < 0)
        return last_error();
    folder.handle = fs_handle(fd);
    return fs_ok();
}

} // namespace

fs_result open_current_folder(fs_folder& folder)
{
    folder.path.clear();
    return open_folder_at(AT_FDCWD, ".", folder);
}

fs_result open_link_start(const fs_folder& folder, const std::string& name, fs_folder& start, std::string& rest)
{
    start.path = folder.path;
    rest.assign(256, '\0');
    for (;;) {
        ssize_t const length = ::readlinkat(fd_of(folder), name.c_str(), rest.data(), rest.size());
        if (length < 0)
            return last_error();
        if (static_cast<std::size_t>(length) < rest.size()) {
            rest.resize(static_cast<std::size_t>(length));
            break;
        }
        rest.resize(rest.size() * 2);
    }
    if (rest.empty() || rest.front() != '/')
        return open_folder_at(fd_of(folder), ".", start);
    std::size_t const first = rest.find_first_not_of('/');
    rest = first == std::string::npos ? std::string() : rest.substr(first);
    start.path.assign(1, '/');
    return open_folder_at(AT_FDCWD, "/", start);
}

fs_result open_folder_in(const fs_folder& folder, const std::string& name, fs_folder& opened)
{
    opened.path = folder.path + name + "/";
    return open_folder_at(fd_of(folder), name, opened, O_NOFOLLOW);
}

namespace {

fs_result open_in(const fs_folder& folder, const std::string& name, int flags, fs_handle& file)
{
    int const fd = ::openat(fd_of(folder), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return last_error();
    file = fs_handle(fd);
    return fs_ok();
}

// Opens an existing name for reading only when it holds a regular file:
// first as a handle that cannot act on the file, then, once it shows a
// regular file, through that very handle. Without O_PATH, or
// without /proc to reopen through, the name is opened as it is, which a
// FIFO does not make wait.
#if defined(O_PATH) && defined(__linux__)
// A handle on the name that cannot act on what it names, once it shows a
// regular file there: a device or FIFO is never opened.
fs_result hold_regular_file(const fs_folder& folder, const std::string& name, fs_handle& held)
{
    if (fs_result opened = open_in(folder, name, O_PATH, held); !opened.ok())
        return opened;
    struct stat st {};
    if (::fstat(fd_of(held), &st) != 0)
        return last_error();
    if (!S_ISREG(st.st_mode))
        return unsupported(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
    return fs_ok();
}
#endif

fs_result open_existing(const fs_folder& folder, const std::string& name, int flags, fs_handle& file)
{
#if defined(O_PATH) && defined(__linux__)
    fs_handle held;
    if (fs_result looked = hold_regular_file(folder, name, held); !looked.ok())
        return looked;
    std::string const through_proc = "/proc/self/fd/" + std::to_string(fd_of(held));
    int const fd = ::open(through_proc.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        file = fs_handle(fd);
        return fs_ok();
    }
    if (errno != ENOENT)
        return last_error();
#endif
    return open_in(folder, name, flags | O_NONBLOCK | O_NOCTTY, file);
}

} // namespace

fs_result create_new_file(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    return open_in(folder, name, O_RDWR | O_CREAT | O_EXCL, file);
}

fs_result open_to_read(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    return open_existing(folder, name, O_RDONLY, file);
}

// Opened by its name once a handle that cannot act on the file shows a
// regular file there: what the run writes is the list it holds, locked,
// which the caller checks the handle against.
fs_result open_to_write(const fs_folder& folder, const std::string& name, fs_handle& file)
{
#if defined(O_PATH) && defined(__linux__)
    fs_handle held;
    if (fs_result looked = hold_regular_file(folder, name, held); !looked.ok())
        return looked;
#endif
    return open_in(folder, name, O_RDWR | O_NONBLOCK | O_NOCTTY, file);
}

fs_result move_to_unused_name(const fs_folder& folder, const std::string& from, const std::string& to)
{
    // Whatever another user put at `to` stays theirs: the move fails on a
    // name that is taken instead of replacing it.
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(fd_of(folder), from.c_str(), fd_of(folder), to.c_str(), RENAME_NOREPLACE) == 0)
        return fs_ok();
    if (!no_such_feature(errno))
        return last_error();
#endif
    if (::linkat(fd_of(folder), from.c_str(), fd_of(folder), to.c_str(), 0) != 0)
        return last_error();
    if (::unlinkat(fd_of(folder), from.c_str(), 0) != 0)
        return last_error();
    return fs_ok();
}

fs_result write_at(const fs_handle& file, std::int64_t offset, std::string_view bytes)
{
    auto at = static_cast<off_t>(offset);
    while (!bytes.empty()) {
        ssize_t const written = ::pwrite(fd_of(file), bytes.data(), bytes.size(), at);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (written == 0)
            return from_errno(ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(written));
        at += written;
    }
    return fs_ok();
}

fs_result set_size(const fs_handle& file, std::int64_t size)
{
    if (::ftruncate(fd_of(file), static_cast<off_t>(size)) != 0)
        return last_error();
    return fs_ok();
}

fs_result sync_file(const fs_handle& file)
{
    if (sync_to_drive(fd_of(file)) != 0)
        return last_error();
    return fs_ok();
}

fs_result copy_identity(const fs_handle& from, const fs_handle& to)
{
    struct stat list {};
    struct stat made {};
    if (::fstat(fd_of(from), &list) != 0 || ::fstat(fd_of(to), &made) != 0)
        return last_error();
    bool flags_changed = false;
    if (fs_result flags = copy_flags(fd_of(from), fd_of(to), flags_changed); !flags.ok())
        return flags;
    // Owner before the mode: changing it clears the set-id bits. A file
    // system that cannot change owners at all is fine if it need not.
    bool const owner_changed = list.st_uid != made.st_uid || list.st_gid != made.st_gid;
    if (owner_changed && ::fchown(fd_of(to), list.st_uid, list.st_gid) != 0)
        return last_error();
    attribute_map attributes;
    bool attributes_changed = false;
    if (fs_result copied = copy_attributes(fd_of(from), fd_of(to), attributes, attributes_changed); !copied.ok())
        return copied;
    // An access list set just now changed the mode's group bits.
    bool const mode_changed = owner_changed || attributes_changed || (made.st_mode & 07777) != (list.st_mode & 07777);
    if (mode_changed && ::fchmod(fd_of(to), list.st_mode & 07777) != 0)
        return last_error();

    // Whatever the file system did with what was set, the new file goes in
    // the list's place only if it now carries exactly what the list carries.
    if (mode_changed && (::fstat(fd_of(to), &made) != 0 || made.st_uid != list.st_uid || made.st_gid != list.st_gid ||
                         (made.st_mode & 07777) != (list.st_mode & 07777)))
        return unsupported(ENOTSUP);
    if ((attributes_changed || mode_changed) && !has_attributes(fd_of(to), attributes))
        return unsupported(ENOTSUP);
    if (flags_changed && !same_flags(fd_of(from), fd_of(to)))
        return unsupported(ENOTSUP);
    return fs_ok();
}

fs_result has_file_capabilities(const fs_handle& file, bool& has)
{
    has = false;
#if defined(__linux__)
    if (::fgetxattr(fd_of(file), "security.capability", nullptr, 0) >= 0) {
        has = true;
        return fs_ok();
    }
    if (errno != ENODATA && !no_such_feature(errno))
        return last_error();
#else
    static_cast<void>(file);
#endif
    return fs_ok();
}

fs_result check_room(const fs_handle& file, std::int64_t size, std::int64_t space)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(limit.rlim_cur))
        return from_errno(EFBIG);
    struct statvfs free_space {};
    if (::fstatvfs(fd_of(file), &free_space) == 0 && free_space.f_blocks > 0 &&
        static_cast<std::uint64_t>(free_space.f_bavail) * free_space.f_frsize < static_cast<std::uint64_t>(space))
        return from_errno(ENOSPC);
    return fs_ok();
}

fs_result exchange_names(const fs_folder& folder, const std::string& first, const std::string& second)
{
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (::renameat2(fd_of(folder), first.c_str(), fd_of(folder), second.c_str(), RENAME_EXCHANGE) != 0)
        return last_error();
    return fs_ok();
#else
    static_cast<void>(folder);
    static_cast<void>(first);
    static_cast<void>(second);
    return unsupported(ENOTSUP);
#endif
}

// A rename replaces `to` in one step: nothing is moved aside.
fs_result rename_over(const fs_folder& folder, const std::string& from, const std::string& to,
                      const std::string& /*aside*/)
{
    if (::renameat(fd_of(folder), from.c_str(), fd_of(folder), to.c_str()) != 0)
        return last_error();
    return fs_ok();
}

fs_result remove_name(const fs_folder& folder, const std::string& name)
{
    if (::unlinkat(fd_of(folder), name.c_str(), 0) != 0)
        return last_error();
    return fs_ok();
}

fs_result sync_folder(const fs_folder& folder, const fs_handle& file)
{
    if (folder.can_sync) {
        if (sync_to_drive(fd_of(folder)) != 0)
            return last_error();
        return fs_ok();
    }
#if defined(__linux__)
    if (::syncfs(fd_of(file)) != 0)
        return last_error();
#else
    static_cast<void>(file);
    ::sync();
#endif
    return fs_ok();
}

void report_file_size_limits()
{
    // Should this fail, a limit kills the run instead; every step is made so
    // that a kill at any point leaves the list whole or put right next time.
    static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
}

void hold_interruptions()
{
    sigset_t const held = interruptions();
    static_cast<void>(::sigprocmask(SIG_BLOCK, &held, nullptr));
}

void release_interruptions()
{
    // One that came meanwhile is delivered now, and ends the run as usual.
    sigset_t const held = interruptions();
    static_cast<void>(::sigprocmask(SIG_UNBLOCK, &held, nullptr));
}

fs_result current_folder(std::string& path)
{
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return last_error();
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    path = std::move(buffer);
    return fs_ok();
}

void pause_milliseconds(int milliseconds)
{
    struct timespec wait {
        milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000
    };
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

std::int64_t monotonic_milliseconds()
{
    struct timespec now {};
    static_cast<void>(::clock_gettime(CLOCK_MONOTONIC, &now));
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

#if defined(__linux__) && defined(STATX_MNT_ID)
// Field `number` (from 0) of a line of /proc/self/mountinfo, such as
// "36 35 0:52 / /srv/x rw,nosuid - fuse.sshfs host:/ rw,user_id=1000,...":
// the mount's id first, its device third.
std::string_view mount_field(std::string_view line, int number)
{
    for (; number > 0 && !line.empty(); --number)
        line.remove_prefix(std::min(line.find(' '), line.size() - 1) + 1);
    return line.substr(0, line.find(' '));
}

// Who mounted the mounts of `table` (/proc/self/mountinfo) whose field
// `number` is `key`: root for all but FUSE, whose options say. Where
// several match, they must agree.
fs_result mounter_in(std::string_view table, int number, std::string_view key, std::uint32_t& user)
{
    bool found = false;
    for (std::size_t start = 0; start < table.size();) {
        std::size_t const end = std::min(table.find('\n', start), table.size());
        std::string_view const line = table.substr(start, end - start);
        start = end + 1;
        std::size_t const options = line.find(" - ");
        if (mount_field(line, number) != key || options == std::string_view::npos)
            continue;
        std::uint32_t mounter = 0;
        if (line.substr(options + 3, 4) == "fuse") {
            std::size_t const at = line.find("user_id=", options);
            if (at == std::string_view::npos)
                return unsupported(ENOTSUP);
            mounter = static_cast<std::uint32_t>(std::strtoul(std::string(line.substr(at + 8)).c_str(), nullptr, 10));
        }
        if (found && mounter != user)
            return unsupported(ENOTSUP);
        found = true;
        user = mounter;
    }
    return found ? fs_ok() : fs_result{fs_error::missing, std::strerror(ENOENT)};
}
#endif

fs_result mounted_by(const fs_folder& folder, const std::string& name, std::uint32_t& user)
{
    user = 0;
#if defined(__linux__) && defined(STATX_MNT_ID)
    struct statx stx {};
    if (::statx(fd_of(folder), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_MNT_ID,
                &stx) != 0)
        return last_error();
    std::unique_ptr<FILE, decltype(&std::fclose)> mounts(std::fopen("/proc/self/mountinfo", "re"), &std::fclose);
    if (!mounts)
        return errno == ENOENT ? unsupported(errno) : last_error();
    std::string table;
    for (int c = 0; (c = std::fgetc(mounts.get())) != EOF;)
        table.push_back(static_cast<char>(c));
    // Kernels before 5.8 give no mount id, and qemu-user says it gives one
    // but leaves it 0: then every mount of the file's device is weighed,
    // and they must agree on who mounted it.
    if ((stx.stx_mask & STATX_MNT_ID) != 0) {
        if (fs_result weighed = mounter_in(table, 0, std::to_string(stx.stx_mnt_id), user);
            weighed.error != fs_error::missing)
            return weighed;
    }
    std::string device = std::to_string(stx.stx_dev_major);
    device.append(":").append(std::to_string(stx.stx_dev_minor));
    return mounter_in(table, 2, device, user);
#else
    // Elsewhere only root mounts file systems for other users to see.
    static_cast<void>(folder);
    static_cast<void>(name);
    return fs_ok();
#endif
}

fs_result has_access_list(const fs_handle& file, bool& has)
{
    has = false;
#if defined(__linux__)
    if (::fgetxattr(fd_of(file), "system.posix_acl_access", nullptr, 0) >= 0) {
        has = true;
        return fs_ok();
    }
    // A handle that cannot act on the file (O_PATH) cannot tell.
    if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)
        return fs_ok();
    return errno == EBADF ? unsupported(errno) : last_error();
#else
    // Other systems' access lists (macOS's, say) are not told apart here.
    static_cast<void>(file);
    return unsupported(ENOTSUP);
#endif
}
