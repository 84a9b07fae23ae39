// File system device: open, read, write, truncate, close, query, modes, delete, rename, make
// directory, directory listing, "~" expansion and the path normaliser of the file schemes.
// Relies on POSIX; every named file goes through sec_check_path before the system call.
#include "file.h"
#include "clock.h"
#include "interp/boot.h"
#include "interp/debug.h"
#include "ports/file_scheme.h"
#include "ports/security.h"
#include "interp/boot_slots_core.h"
#include <cerrno>
#include <ctime>
#include <string>
#include <utility>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

enum { MISC_FD = 0, MISC_FLAGS = 1, MISC_PATH = 2 };

static Series* misc(const Cell* port) {
    Cell* m = port_state_field(port_state(port), PS_MISC);
    if (m->type != T_BLOCK || val_series(m)->tail < 3) err_raise_arg1(ERR_INVALID_SPEC, port);
    return val_series(m);
}

// The port's C record: the descriptor the device opened, which the misc block only mirrors.
struct FileRecord {
    int fd;
    bool has_fd;
    bool borrowed;         // a standard stream: never closed here
    bool append_pending;   // the first write goes to the end
    uint32_t replacing;    // 1 + the slot of a new file written beside its target, or 0
};

// A whole file written anew goes to a new file beside the target, put in its place once every
// byte is written and on the disk: a failed or killed write leaves the old file whole. Only a
// file that a replacement keeps as it was (owner, group, mode, its one name) is replaced;
// any other is written in place, through the descriptor open(2) gave.
struct Replacement {
    int dir_fd;            // the target's directory
    bool dir_syncs;        // dir_fd can be synced (a directory without read permission cannot)
    int old_fd;            // the target as open(2) gave it; -1 when there was none
    dev_t dev;             // the target's identity, checked again before it is replaced
    ino_t ino;
    std::string base;      // the target's name in dir_fd
    std::string temp;      // the new file's name in dir_fd while it has one
    bool unnamed;          // made without a name: a killed write leaves nothing
    bool confirmed;        // the whole content was written
    bool in_use;
};
static std::vector<Replacement> Replacements;
static const Context* ReplaceNext;   // the state of the port whose next open replaces

static Replacement* replacement_of(FileRecord* r) {
    return r && r->replacing && r->replacing <= Replacements.size() ? &Replacements[r->replacing - 1] : nullptr;
}

static void replacement_clear(Replacement* rp) {
    if (!rp->temp.empty() && rp->dir_fd >= 0) unlinkat(rp->dir_fd, rp->temp.c_str(), 0);
    if (rp->dir_fd >= 0) close(rp->dir_fd);
    if (rp->old_fd >= 0) close(rp->old_fd);
    rp->dir_fd = rp->old_fd = -1;
    rp->temp.clear();
    rp->base.clear();
    rp->in_use = false;
}

// The new file is dropped: its name removed, the descriptors it kept closed, its slot freed.
static void replacement_drop(FileRecord* r) {
    Replacement* rp = replacement_of(r);
    r->replacing = 0;
    if (rp) replacement_clear(rp);
}

void file_release(void* record) {
    auto* r = (FileRecord*)record;
    if (r->has_fd && !r->borrowed) close(r->fd);
    r->has_fd = false;
    replacement_drop(r);
}

uint32_t file_record_size() { return sizeof(FileRecord); }

static FileRecord* record_of(const Cell* port) { return (FileRecord*)port_record(port, file_scheme_index()); }

// The descriptor of an open file port; a port without its record (a forged or grafted state)
// is not open, whatever its state says.
static int open_fd(const Cell* port) {
    FileRecord* r = record_of(port);
    if (!r || !r->has_fd) port_raise_not_open(port);
    return r->fd;
}

Series* file_misc_path(const Cell* port) {
    Cell* p = ser_cell(misc(port), MISC_PATH);
    if (!type_is_any_string(p->type)) err_raise_arg1(ERR_INVALID_SPEC, port);
    return val_series(p);
}

// A copy of the port's path, which the policy judges and the call then uses: the misc block is
// the script's to write, so its text is read once per operation.
static std::string path_text(const Cell* port) {
    Cell* p = ser_cell(misc(port), MISC_PATH);
    if (!type_is_any_string(p->type)) err_raise_arg1(ERR_INVALID_SPEC, port);
    Series* s = val_series(p);
    uint64_t from = val_index(p) > s->tail ? s->tail : val_index(p);
    std::string text((const char*)s->data + from, s->tail - from);
    if (text.find('\0') != std::string::npos) err_raise_arg1(ERR_ACCESS_INVALID_PATH, p);
    return text;
}

[[noreturn]] static void raise_path(int code, const char* path) {
    if (errno == ENOMEM) err_raise(ERR_NO_MEMORY);   // the system call had no memory, not the path
    Cell f;
    val_init_series(&f, T_FILE, ser_make_string(path, std::strlen(path)), 0);
    err_raise_arg1(code, &f);
}

static void date_of(Cell* out, std::time_t t) {
    int64_t s = (int64_t)t;
    clock_time_t_to_date(&s, out);
}

static void set_port_int(Cell* c, int64_t n) {
    if (n >= INT32_MIN && n <= INT32_MAX) val_init_integer(c, (int32_t)n);
    else val_init_decimal(c, (double)n);
}

static void fill_from_stat(const Cell* port, const struct stat* sb) {
    set_port_int(port_field(port, PO_SIZE), sb->st_size);
    date_of(port_field(port, PO_DATE), sb->st_mtime);
    val_init_word(port_field(port, PO_STATUS), sym_intern(S_ISDIR(sb->st_mode) ? "directory" : "file", 0));
}

// ---- open, transfer, close ----

static int open_retrying(int dir_fd, const char* path, int flags, mode_t mode) {
    int fd;
    do fd = openat(dir_fd, path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

static bool disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

static bool same_file(const struct stat* a, const struct stat* b) { return a->st_dev == b->st_dev && a->st_ino == b->st_ino; }

static std::string proc_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

static std::string temp_name(const std::string& base) {
    static uint32_t serial;
    return "." + base + ".new-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

// A new file in rp's directory, made with mode as open(2) would make it (umask, default ACL,
// the directory's group): unnamed where the file system can, else under a temporary name.
// -1 with errno when it cannot be made.
static int replacement_make(Replacement* rp, mode_t mode) {
    int fd = open_retrying(rp->dir_fd, ".", O_TMPFILE | O_RDWR, mode);
    if (fd >= 0) {
        // It is linked in through its name under /proc; without one it could not be.
        struct stat a, b;
        if (fstat(fd, &a) == 0 && stat(proc_name(fd).c_str(), &b) == 0 && same_file(&a, &b)) {
            rp->unnamed = true;
            return fd;
        }
        close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    for (int tries = 0; tries < 8; tries++) {
        std::string name = temp_name(rp->base);
        fd = open_retrying(rp->dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd >= 0) rp->temp = std::move(name);   // moved: nothing to allocate once the file exists
        return fd;
    }
    return -1;
}

// The directory a replacement works in, by descriptor from here on.
static bool replacement_dir(Replacement* rp, const std::string& full) {
    size_t slash = full.rfind('/');
    if (slash == std::string::npos || slash + 1 >= full.size()) return false;
    std::string dir = slash ? full.substr(0, slash) : "/";
    rp->base = full.substr(slash + 1);
    rp->dir_syncs = true;
    rp->dir_fd = open_retrying(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (rp->dir_fd < 0 && errno == EACCES) {
        rp->dir_syncs = false;
        rp->dir_fd = open_retrying(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY, 0);
    }
    return rp->dir_fd >= 0;
}

// Where the file open(2) gave is named: the path, or through a link what the kernel followed.
static bool target_name(const char* path, bool link, int fd, std::string* out) {
    if (!link) {
        *out = path;
        return true;
    }
    char real[4096];
    ssize_t n = readlink(proc_name(fd).c_str(), real, sizeof real);
    if (n <= 0 || n >= (ssize_t)sizeof real || real[0] != '/') return false;
    *out = std::string(real, (size_t)n);
    return out->size() < 10 || out->compare(out->size() - 10, 10, " (deleted)") != 0;
}

// Opens path for a whole-file write. The target is opened as an in-place write opens it, so
// the kernel judges it (permissions, owner, links planted in sticky folders); only where a
// new file can take its place unchanged is one made, else the target itself is emptied.
// Fills rp when a new file is made; -1 with errno when the write cannot be done.
static int whole_open(const char* path, mode_t mode, Replacement* rp) {
    rp->dir_fd = rp->old_fd = -1;
    rp->unnamed = rp->confirmed = false;
    rp->temp.clear();
    struct stat lb;
    bool seen = lstat(path, &lb) == 0;
    if (!seen && errno == ENOENT) {
        // No file yet: the new one appears only when it is whole.
        int fd = -1;
        if (replacement_dir(rp, path)) fd = replacement_make(rp, mode);
        if (fd >= 0) return fd;
        int error = errno;
        replacement_clear(rp);
        if (disk_full(error)) return errno = error, -1;
        return open_retrying(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC, mode);
    }
    int old = open_retrying(AT_FDCWD, path, O_RDWR | O_CREAT, mode);
    if (old < 0) return -1;
    struct stat sb;
    if (fstat(old, &sb) != 0) {
        int error = errno;
        close(old);
        return errno = error, -1;
    }
    if (!S_ISREG(sb.st_mode)) return old;   // a device or FIFO: nothing to truncate or replace
    std::string target;
    struct stat named;
    // Kept only by a file of the writer's with one name and no extended attributes (ACLs).
    bool replace = seen && sb.st_uid == geteuid() && sb.st_nlink == 1 && flistxattr(old, nullptr, 0) <= 0 &&
                   target_name(path, S_ISLNK(lb.st_mode), old, &target) && replacement_dir(rp, target) &&
                   fstatat(rp->dir_fd, rp->base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(&named, &sb);
    if (replace) {
        int fd = replacement_make(rp, 0600);
        if (fd < 0 && disk_full(errno)) {
            int error = errno;
            replacement_clear(rp);
            close(old);
            return errno = error, -1;
        }
        struct stat nb;
        bool kept = fd >= 0 && (fstat(fd, &nb) != 0 || nb.st_gid == sb.st_gid || fchown(fd, (uid_t)-1, sb.st_gid) == 0) &&
                    fchmod(fd, sb.st_mode & 07777) == 0 && fstat(fd, &nb) == 0 && nb.st_uid == sb.st_uid &&
                    nb.st_gid == sb.st_gid && (nb.st_mode & 07777) == (sb.st_mode & 07777);
        if (kept) {
            rp->old_fd = old;
            rp->dev = sb.st_dev;
            rp->ino = sb.st_ino;
            return fd;
        }
        if (fd >= 0) close(fd);
    }
    replacement_clear(rp);
    if (ftruncate(old, 0) != 0) {
        int error = errno;
        close(old);
        return errno = error, -1;
    }
    return old;
}

// Puts the whole new file in the target's place: its data on the disk first, then its name,
// then the directory that holds the name.
static bool replacement_commit(Replacement* rp, int fd) {
    int r;
    do r = fsync(fd);
    while (r != 0 && errno == EINTR);
    if (r != 0) return false;
    if (rp->unnamed) {
        std::string from = proc_name(fd);
        if (rp->old_fd < 0) {
            if (linkat(AT_FDCWD, from.c_str(), rp->dir_fd, rp->base.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
        } else {
            for (int tries = 0; rp->temp.empty(); tries++) {
                std::string name = temp_name(rp->base);
                if (linkat(AT_FDCWD, from.c_str(), rp->dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) rp->temp = std::move(name);
                else if (errno != EEXIST || tries == 8) return false;
            }
        }
    }
    if (rp->old_fd >= 0) {
        // the name must still be the file the kernel let this write replace
        struct stat named;
        if (fstatat(rp->dir_fd, rp->base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != rp->dev ||
            named.st_ino != rp->ino)
            return false;
        if (renameat(rp->dir_fd, rp->temp.c_str(), rp->dir_fd, rp->base.c_str()) != 0) return false;
        rp->temp.clear();
    } else if (!rp->temp.empty()) {
        // a file made meanwhile under the target's name is never replaced
        if (renameat2(rp->dir_fd, rp->temp.c_str(), rp->dir_fd, rp->base.c_str(), RENAME_NOREPLACE) == 0) {
            rp->temp.clear();
        } else {
            if (errno != EINVAL || linkat(rp->dir_fd, rp->temp.c_str(), rp->dir_fd, rp->base.c_str(), 0) != 0) return false;
            unlinkat(rp->dir_fd, rp->temp.c_str(), 0);
            rp->temp.clear();
        }
    }
    if (!rp->dir_syncs) return true;
    do r = fsync(rp->dir_fd);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

void file_replace_next_open(const Cell* port) {
    ReplaceNext = port ? port_state(port) : nullptr;
}

void file_replace_confirm(const Cell* port) {
    if (Replacement* rp = replacement_of(record_of(port))) rp->confirmed = true;
}

void file_open(const Cell* port) {
    Context* st = port_state(port);
    uint32_t flags = port_state_flags(st);
    std::string text = path_text(port);
    const char* path = text.c_str();
    int oflags;
    if ((flags & 7) == PF_READ) {
        sec_check_path(SEC_OP_READ, path);
        oflags = O_RDONLY;
    } else {
        sec_check_path(SEC_OP_WRITE, path);
        oflags = O_RDWR;
    }
    if (flags & 0xE) oflags |= O_CREAT;
    if (flags & PF_NEW) oflags |= O_TRUNC;
    // Each append lands at the end as it stands then, also when other writers append between
    // two writes; a seek port writes where its index says.
    if ((flags & PF_APPEND) && !(flags & PF_SEEK)) oflags |= O_APPEND;
    mode_t mode = 0664;
    if (flags & PF_ALLOW) {
        mode = 0;
        if (flags & PF_ALLOW_READ) mode |= 0400;
        if (flags & PF_ALLOW_WRITE) mode |= 0200;
        if (flags & PF_ALLOW_EXECUTE) mode |= 0100;
    }
    bool whole = ReplaceNext == st && (flags & PF_NEW) && !(flags & (PF_APPEND | PF_SEEK | PF_SKIP));
    ReplaceNext = nullptr;
    Replacement made{};
    made.dir_fd = made.old_fd = -1;
    int fd = whole ? whole_open(path, mode, &made) : open_retrying(AT_FDCWD, path, oflags, mode);
    if (fd < 0) raise_path(ERR_CANNOT_OPEN, path);
    // The owner-only mode goes on the descriptor itself: no symlink race, no change when the
    // open fails.
    if ((flags & PF_ALLOW) && fchmod(fd, mode) != 0) {
        close(fd);
        replacement_clear(&made);
        raise_path(ERR_CANNOT_OPEN, path);
    }
    if ((flags & PF_SEEK) && lseek(fd, 0, SEEK_CUR) < 0) {
        close(fd);
        raise_path(ERR_CANNOT_OPEN, path);
    }
    // /skip: reading starts that many bytes in, rather than the refinement going unheeded
    int64_t skip = (flags & PF_SKIP) && !(flags & PF_SEEK) ? port_state_int(st, PS_INDEX) : 0;
    if (skip > 0 && lseek(fd, (off_t)skip, SEEK_SET) < 0) {
        close(fd);
        raise_path(ERR_CANNOT_OPEN, path);
    }
    FileRecord* r = record_of(port);
    if (!r) {
        close(fd);
        replacement_clear(&made);
        port_raise_not_open(port);
    }
    r->fd = fd;
    r->has_fd = true;
    r->append_pending = flags & PF_APPEND;
    replacement_drop(r);
    if (made.dir_fd >= 0) {
        size_t k = 0;
        while (k < Replacements.size() && Replacements[k].in_use) k++;
        try {   // no memory for the slot: the new file goes, the old one stays
            if (k == Replacements.size()) Replacements.emplace_back();
        } catch (...) {
            replacement_clear(&made);
            throw;
        }
        made.in_use = true;
        Replacements[k] = std::move(made);   // moved: no allocation past the slot
        r->replacing = (uint32_t)k + 1;
    }
    Series* m = misc(port);
    val_init_integer(ser_cell(m, MISC_FD), fd);
    val_init_integer(ser_cell(m, MISC_FLAGS), (int32_t)flags);
    struct stat sb;
    if (fstat(fd, &sb) == 0) {
        fill_from_stat(port, &sb);
    } else {
        val_init_integer(port_field(port, PO_SIZE), 0);
        val_init_word(port_field(port, PO_STATUS), sym_intern("file", 0));
        if (flags & PF_SEEK) set_port_int(port_field(port, PO_SIZE), lseek(fd, 0, SEEK_END));
    }
    if (flags & PF_SEEK) {
        int64_t size = port_int64(port_field(port, PO_SIZE));
        port_state_set_int(st, PS_TAIL, size);
        port_state_set_int(st, PS_INDEX, (flags & PF_APPEND) ? size : 0);
        if (flags & PF_APPEND) {
            r->append_pending = false;
            val_init_integer(ser_cell(m, MISC_FLAGS), (int32_t)(flags & ~PF_APPEND));
        }
    }
}

int64_t file_read(const Cell* port, uint8_t* buffer, uint64_t size) {
    if (size == 0) return 0;
    int fd = open_fd(port);
    Context* st = port_state(port);
    if ((port_state_flags(st) & PF_SEEK) && lseek(fd, (off_t)port_state_int(st, PS_INDEX), SEEK_SET) < 0) return -1;
    ssize_t n;
    do n = read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : n;
}

int64_t file_write(const Cell* port, const uint8_t* bytes, uint64_t length) {
    if (length == 0) return 0;
    int fd = open_fd(port);
    Context* st = port_state(port);
    FileRecord* r = record_of(port);
    if (r->append_pending) {
        r->append_pending = false;
        Cell* mf = ser_cell(misc(port), MISC_FLAGS);
        if (mf->type == T_INTEGER) val_init_integer(mf, val_int(mf) & ~(int32_t)PF_APPEND);
        if (lseek(fd, 0, SEEK_END) < 0) return -1;
    }
    bool seek = port_state_flags(st) & PF_SEEK;
    if (seek && lseek(fd, (off_t)port_state_int(st, PS_INDEX), SEEK_SET) < 0) return -1;
    uint64_t done = 0;
    while (done < length) {   // short writes are completed
        ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += (uint64_t)n;
    }
    if (seek) {
        off_t pos = lseek(fd, 0, SEEK_CUR);
        if (pos > port_state_int(st, PS_TAIL)) port_state_set_int(st, PS_TAIL, pos);
    }
    return (int64_t)done;
}

void file_truncate(const Cell* port, int64_t offset) {
    int fd = open_fd(port);
    if (lseek(fd, (off_t)offset, SEEK_SET) < 0 || ftruncate(fd, (off_t)offset) != 0) {
        Cell t = *port_field(port, PO_TARGET);
        err_raise_arg1(ERR_WRITE_ERROR, &t);
    }
}

void file_close(const Cell* port) {
    Cell* mc = port_state_field(port_state(port), PS_MISC);
    if (mc->type == T_BLOCK && val_series(mc)->tail > MISC_FD) val_init_integer(ser_cell(val_series(mc), MISC_FD), 0);
    FileRecord* r = record_of(port);
    if (!r || !r->has_fd) return;
    int fd = r->fd;
    r->has_fd = false;
    if (r->borrowed) return;   // a standard stream stays open
    Replacement* rp = replacement_of(r);
    bool whole = rp && rp->confirmed && replacement_commit(rp, fd);
    bool closed = close(fd) == 0 || errno == EINTR;
    if (rp) {
        if (rp->confirmed && !whole) closed = false;
        replacement_drop(r);
    }
    if (!closed) {
        Cell t = *port_field(port, PO_TARGET);
        err_raise_arg1(ERR_WRITE_ERROR, &t);
    }
}

void file_set_fd(const Cell* port, int fd) {
    auto* r = (FileRecord*)port_record_make(port, file_scheme_index());
    r->fd = fd;
    r->has_fd = true;
    r->borrowed = true;
    Series* m = misc(port);
    val_init_integer(ser_cell(m, MISC_FD), fd);
    val_init_integer(ser_cell(m, MISC_FLAGS), (int32_t)port_state_flags(port_state(port)));
}

// ---- query and modes ----

static void fix_target_slash(const Cell* port, bool dir) {
    Cell* t = port_field(port, PO_TARGET);
    if (!type_is_any_string(t->type)) return;
    Series* s = val_series(t);
    bool has = s->tail > val_index(t) && s->data[s->tail - 1] == '/';
    if (dir && !has && s->tail > val_index(t)) {
        Series* c = ser_copy_bytes(s, val_index(t), 0);
        if (s->tail == val_index(t)) ser_set_tail(c, 0);
        ser_append_cstr(c, "/");
        val_init_series(port_field(port, PO_TARGET), T_FILE, c, 0);
    } else if (!dir && has) {
        Series* c = ser_copy_bytes(s, val_index(t), s->tail - val_index(t) - 1);
        val_init_series(port_field(port, PO_TARGET), T_FILE, c, 0);
    }
}

int file_query(const Cell* port) {
    std::string local = path_text(port);
    sec_check_path(SEC_OP_READ, local.c_str());   // existence, size and date are what a read reveals
    if (local.size() > 1 && local.back() == '/') local.pop_back();
    struct stat sb;
    if (stat(local.c_str(), &sb) != 0) return 0;
    fill_from_stat(port, &sb);
    if (S_ISDIR(sb.st_mode)) {
        fix_target_slash(port, true);
        Cell* in = port_state_field(port_state(port), PS_IN_BUFFER);
        val_init_integer(port_field(port, PO_SIZE), in->type == T_BLOCK ? (int32_t)val_series(in)->tail : 0);
    } else {
        fix_target_slash(port, false);
    }
    return 1;
}

enum ModeKind { M_CDATE, M_MDATE, M_ADATE, M_OWNER_NAME, M_GROUP_NAME, M_OWNER_ID, M_GROUP_ID, M_BIT, M_FULL_PATH };
struct FileMode { const char* word; ModeKind kind; mode_t bit; bool settable; };
static const FileMode FileModes[] = {
    {"status-change-date", M_CDATE, 0, false}, {"modification-date", M_MDATE, 0, true},
    {"access-date", M_ADATE, 0, true},         {"owner-name", M_OWNER_NAME, 0, true},
    {"group-name", M_GROUP_NAME, 0, true},     {"owner-id", M_OWNER_ID, 0, true},
    {"group-id", M_GROUP_ID, 0, true},         {"owner-read", M_BIT, 0400, true},
    {"owner-write", M_BIT, 0200, true},        {"owner-execute", M_BIT, 0100, true},
    {"group-read", M_BIT, 040, true},          {"group-write", M_BIT, 020, true},
    {"group-execute", M_BIT, 010, true},       {"world-read", M_BIT, 04, true},
    {"world-write", M_BIT, 02, true},          {"world-execute", M_BIT, 01, true},
    {"set-user-id", M_BIT, 04000, true},       {"set-group-id", M_BIT, 02000, true},
    {"full-path", M_FULL_PATH, 0, false},
};

static const FileMode* find_mode(uint32_t sym) {
    for (const FileMode& m : FileModes)
        if (sym_same(sym, sym_intern(m.word, 0))) return &m;
    return nullptr;
}

static Series* word_block(bool settable_only) {
    GcHold hold;   // the block is reachable from nowhere until the caller stores it
    Series* b = ser_make_block(nullptr, 20);
    for (const FileMode& m : FileModes)
        if (!settable_only || m.settable) ser_append_word(b, sym_intern(m.word, 0));
    return b;
}

static std::string stat_path(const std::string& text) {
    std::string p = text;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

void file_get_modes(const Cell* port, Series* pairs) {
    bool have_stat = false;
    struct stat sb;
    std::string text = path_text(port), path = stat_path(text);
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        if (ser_cell(pairs, i + 1)->type != T_UNSET) continue;
        uint32_t sym = val_word_sym(ser_cell(pairs, i));
        Cell v;
        if (sym_same(sym, sym_intern("file-modes", 0)) || sym_same(sym, sym_intern("copy-modes", 0))) {
            val_init_series(&v, T_BLOCK, word_block(sym_same(sym, sym_intern("copy-modes", 0))), 0);
            *ser_cell(pairs, i + 1) = v;
            continue;
        }
        if (sym_same(sym, sym_intern("forks", 0))) {
            GcHold hold;   // the block is reachable from nowhere while its string is made
            Series* b = ser_make_block(nullptr, 1);
            val_init_string(ser_append_cell(b), "data", 4);
            val_init_series(&v, T_BLOCK, b, 0);
            *ser_cell(pairs, i + 1) = v;
            continue;
        }
        const FileMode* m = find_mode(sym);
        if (!m) {
            Cell w;
            val_init_word(&w, sym);
            err_raise_invalid_arg(&w);
        }
        if (m->kind == M_FULL_PATH) {
            Series* p = file_misc_path(port);
            val_init_series(&v, T_FILE, ser_copy_bytes(p, 0, 0), 0);
            if (!p->tail) ser_set_tail(val_series(&v), 0);
            *ser_cell(pairs, i + 1) = v;
            continue;
        }
        if (!have_stat) {
            sec_check_path(SEC_OP_READ, text.c_str());
            if (stat(path.c_str(), &sb) != 0) raise_path(ERR_CANNOT_OPEN, path.c_str());
            have_stat = true;
        }
        switch (m->kind) {
        case M_CDATE: date_of(&v, sb.st_ctime); break;
        case M_MDATE: date_of(&v, sb.st_mtime); break;
        case M_ADATE: date_of(&v, sb.st_atime); break;
        case M_OWNER_NAME: {
            struct passwd* pw = getpwuid(sb.st_uid);
            if (pw) val_init_string(&v, pw->pw_name, std::strlen(pw->pw_name));
            else val_init_integer(&v, (int32_t)sb.st_uid);
            break;
        }
        case M_GROUP_NAME: {
            struct group* gr = getgrgid(sb.st_gid);
            if (gr) val_init_string(&v, gr->gr_name, std::strlen(gr->gr_name));
            else val_init_integer(&v, (int32_t)sb.st_gid);
            break;
        }
        case M_OWNER_ID: val_init_integer(&v, (int32_t)sb.st_uid); break;
        case M_GROUP_ID: val_init_integer(&v, (int32_t)sb.st_gid); break;
        case M_BIT: val_init_logic(&v, (sb.st_mode & m->bit) != 0); break;
        default: val_init_none(&v);
        }
        *ser_cell(pairs, i + 1) = v;
    }
}

void file_set_modes(const Cell* port, Series* pairs) {
    std::string text = path_text(port), path = stat_path(text);
    sec_check_path(SEC_OP_WRITE, text.c_str());
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) raise_path(ERR_CANNOT_OPEN, path.c_str());
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    mode_t mode = sb.st_mode & 07777;
    bool mode_changed = false, owner_given = false, date_given = false;
    struct timeval times[2] = {{sb.st_atime, 0}, {sb.st_mtime, 0}};
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        Cell* vc = ser_cell(pairs, i + 1);
        if (vc->type == T_UNSET) continue;
        uint32_t sym = val_word_sym(ser_cell(pairs, i));
        const FileMode* m = find_mode(sym);
        if (!m || !m->settable) {
            Cell w;
            val_init_word(&w, sym);
            err_raise_invalid_arg(&w);
        }
        Cell v = *vc;
        switch (m->kind) {
        case M_MDATE: case M_ADATE:
            if (v.type != T_DATE) err_raise_invalid_arg(&v);
            int64_t secs;
            if (!clock_date_to_time_t(&secs, &v)) err_raise_invalid_arg(&v);
            times[m->kind == M_ADATE ? 0 : 1].tv_sec = (time_t)secs;
            date_given = true;
            break;
        case M_OWNER_NAME: case M_GROUP_NAME: {
            if (!type_is_any_string(v.type)) err_raise_invalid_arg(&v);
            std::string name((const char*)val_series(&v)->data + val_index(&v));
            if (m->kind == M_OWNER_NAME) {
                struct passwd* pw = getpwnam(name.c_str());
                if (!pw) err_raise_invalid_arg(&v);
                uid = pw->pw_uid;
            } else {
                struct group* gr = getgrnam(name.c_str());
                if (!gr) err_raise_invalid_arg(&v);
                gid = gr->gr_gid;
            }
            owner_given = true;
            break;
        }
        case M_OWNER_ID: case M_GROUP_ID:
            if (v.type != T_INTEGER) err_raise_invalid_arg(&v);
            if (m->kind == M_OWNER_ID) uid = (uid_t)val_int(&v);
            else gid = (gid_t)val_int(&v);
            owner_given = true;
            break;
        case M_BIT:
            if (v.type != T_LOGIC) err_raise_invalid_arg(&v);
            if (val_logic(&v)) mode |= m->bit;
            else mode &= ~m->bit;
            mode_changed = true;
            break;
        default: err_raise_invalid_arg(&v);
        }
        val_init_unset(ser_cell(pairs, i + 1));
    }
    if (owner_given && chown(path.c_str(), uid, gid) != 0) raise_path(ERR_CANNOT_OPEN, path.c_str());
    if ((mode_changed || (owner_given && (mode & 06000))) && chmod(path.c_str(), mode) != 0)
        raise_path(ERR_CANNOT_OPEN, path.c_str());
    if (date_given && utimes(path.c_str(), times) != 0) raise_path(ERR_CANNOT_OPEN, path.c_str());
}

// ---- names in a directory ----

// The entry's absolute path, normalised: the policy must see the directory the call reaches.
static std::string entry_path(const Cell* port, const Cell* name) {
    Cell dir = *port_field(port, PO_PATH);
    if (!type_is_any_string(name->type)) err_raise_invalid_arg(name);
    Cell file = *name;
    file.type = T_FILE;
    if (dir.type != T_FILE) val_init_none(&dir);
    Series* full = file_full_path(&dir, &file);
    return std::string((const char*)full->data, full->tail);
}

void file_delete(const Cell* port, const Cell* name) {
    std::string p = entry_path(port, name);
    sec_check_path(SEC_OP_DELETE, p.c_str());
    int r;
    if (!p.empty() && p.back() == '/') {
        p.pop_back();
        // A listing shows a link to a directory as a directory: the link itself goes.
        struct stat lb;
        if (lstat(p.c_str(), &lb) == 0 && S_ISLNK(lb.st_mode)) r = unlink(p.c_str());
        else r = rmdir(p.c_str());
    } else {
        r = remove(p.c_str());
    }
    if (r != 0) err_raise_arg1(ERR_NO_DELETE, name);
}

void file_rename(const Cell* port, const Cell* old_name, const Cell* new_name) {
    std::string from = entry_path(port, old_name), to = entry_path(port, new_name);
    if (from.size() > 1 && from.back() == '/') from.pop_back();
    if (to.size() > 1 && to.back() == '/') to.pop_back();
    // Both ends are checked: moving a file into a directory is writing there.
    sec_check_path(SEC_OP_RENAME, from.c_str());
    sec_check_path(SEC_OP_RENAME, to.c_str());
    if (rename(from.c_str(), to.c_str()) != 0) err_raise_arg1(ERR_NO_RENAME, old_name);
}

void file_make_dir(const Cell* port) {
    std::string text = path_text(port), p = stat_path(text);
    sec_check_path(SEC_OP_MAKE_DIR, text.c_str());
    if (mkdir(p.c_str(), 0777) != 0) raise_path(ERR_NO_MAKE_DIR, text.c_str());
}

int64_t file_read_dir(const Cell* port, bool collect) {
    std::string text = path_text(port), local = stat_path(text);
    sec_check_path(SEC_OP_READ, text.c_str());
    DIR* d = opendir(local.c_str());
    if (!d) raise_path(ERR_CANNOT_OPEN, text.c_str());
    Context* st = port_state(port);
    Cell block;
    if (collect) {
        val_init_series(&block, T_BLOCK, ser_make_block(nullptr, 20), 0);
        *port_state_field(st, PS_IN_BUFFER) = block;
    }
    std::string base = local == "/" ? "/" : local + "/";
    int64_t count = 0;
    for (;;) {
        errno = 0;   // the end of the listing and a failed read both give no entry
        struct dirent* e = readdir(d);
        if (!e) {
            int failure = errno;
            closedir(d);
            if (failure) raise_path(ERR_READ_ERROR, text.c_str());
            return count;
        }
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        count++;
        if (!collect) continue;
        std::string name = e->d_name;
        struct stat sb;
        if (stat((base + name).c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) name += "/";
        Cell v;
        val_init_series(&v, T_FILE, ser_make_string(name.data(), name.size()), 0);
        *ser_append_cell(val_series(port_state_field(st, PS_IN_BUFFER))) = v;
    }
}

// Empty when the current directory has no path (it was removed): relative paths then raise
// rather than resolve from the root.
Series* file_current_dir() {
    std::string buf(50, '\0');
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return ser_make_string("", 0);
        buf.resize(buf.size() + 10);
    }
    std::string d = buf.c_str();
    if (d.empty() || d.back() != '/') d += "/";
    return ser_make_string(d.data(), d.size());
}

Series* file_expand_home(Series* path) {
    if (!path->tail || path->data[0] != '~') return path;
    std::string text((const char*)path->data, path->tail);
    size_t slash = text.find('/');
    std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    struct passwd* pw = user.empty() ? getpwuid(getuid()) : getpwnam(user.c_str());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) {
        Cell f;
        val_init_series(&f, T_FILE, path, 0);
        err_raise_arg1(ERR_ACCESS_INVALID_PATH, &f);
    }
    std::string out = pw->pw_dir;
    if (out.back() != '/') out += "/";
    if (slash != std::string::npos) out += text.substr(slash + 1);
    return ser_make_string(out.data(), out.size());
}

Series* file_to_local_path(const Cell* file) {
    Series* s = val_series(file);
    uint64_t i = val_index(file);
    uint64_t n = s->tail > i ? s->tail - i : 0;
    if (n > 1 && s->data[i + n - 1] == '/') n--;
    return ser_make_string((const char*)s->data + i, n);
}

// ---- the normaliser ----

[[noreturn]] static void bad_path(const char* text, uint64_t n) {
    Cell f;
    val_init_series(&f, T_FILE, ser_make_string(text, n), 0);
    err_raise_arg1(ERR_ACCESS_INVALID_PATH, &f);
}

static std::string text_of(const Cell* c) {
    Series* s = val_series(c);
    uint64_t i = val_index(c);
    return std::string((const char*)s->data + i, s->tail > i ? s->tail - i : 0);
}

static bool script_dir(std::string* out) {
    Cell* p = boot_system_field("script", "path");
    if (p && p->type == T_PORT) p = port_field(p, PO_PATH);
    if (p && type_is_any_string(p->type)) {
        *out = text_of(p);
        return true;
    }
    Series* cwd = file_current_dir();
    out->assign((const char*)cwd->data, cwd->tail);
    return true;
}

Series* file_full_path(const Cell* base, const Cell* file) {
    if (file->type != T_FILE) err_raise_arg1(ERR_ACCESS_INVALID_PATH, file);
    std::string f = text_of(file);
    std::string path;
    if (!f.empty() && (f[0] == '/' || f[0] == '~')) {
        if (base && base->type != T_NONE) err_raise_arg1(ERR_ACCESS_INVALID_PATH, file);
        path = f;
    } else {
        std::string dir;
        if (base && base->type == T_FILE) dir = text_of(base);
        else if (base && base->type == T_PORT && type_is_any_string(port_field(base, PO_PATH)->type))
            dir = text_of(port_field(base, PO_PATH));
        else script_dir(&dir);
        if (dir.empty() || dir[0] != '/' || dir.back() != '/') err_raise_arg1(ERR_ACCESS_INVALID_PATH, file);
        path = dir + f;
    }
    if (path.find('\0') != std::string::npos) bad_path(path.data(), path.size());
    if (path[0] == '~') {
        Series* e = file_expand_home(ser_make_string(path.data(), path.size()));
        path.assign((const char*)e->data, e->tail);
    }
    // "//a": each slash after the first keeps one more leading directory of the script path
    size_t slashes = 0;
    while (slashes < path.size() && path[slashes] == '/') slashes++;
    std::string out = "/";
    size_t pos = 1;
    if (slashes >= 2) {
        std::string sp;
        script_dir(&sp);
        if (sp.empty() || sp[0] != '/' || sp == "/") bad_path(path.data(), path.size());
        std::vector<std::string> parts;
        size_t k = 1;
        while (k < sp.size()) {
            size_t e = sp.find('/', k);
            if (e == std::string::npos) e = sp.size();
            parts.push_back(sp.substr(k, e - k));
            k = e + 1;
        }
        for (size_t j = 0; j + 1 < slashes && j < parts.size(); j++) out += parts[j] + "/";
        pos = slashes;
    }
    while (pos <= path.size()) {
        size_t e = path.find('/', pos);
        bool last = e == std::string::npos;
        if (last) e = path.size();
        std::string comp = path.substr(pos, e - pos);
        if (comp.empty()) {
            if (last) break;          // the trailing "/"
            bad_path(path.data(), path.size());
        }
        if (comp == ".") {
        } else if (comp == "..") {
            if (out.size() <= 1) bad_path(path.data(), path.size());
            size_t cut = out.rfind('/', out.size() - 2);
            out.resize(cut + 1);
        } else {
            out += comp;
            if (!last) out += "/";
        }
        if (last) {
            if ((comp == "." || comp == "..") && out.back() != '/') out += "/";
            break;
        }
        pos = e + 1;
    }
    return ser_make_string(out.data(), out.size());
}

// ---- natives of local paths ----

Cell* native_to_local_file(Context* frame, Position* pos) {
    Cell p = *arg(frame, TO_LOCAL_FILE_ARG_PATH);
    val_init_series(ResultCell, T_STRING, file_to_local_path(&p), 0);
    return ResultCell;
}

Cell* native_to_vantu_file(Context* frame, Position* pos) {
    Cell p = *arg(frame, TO_VANTU_FILE_ARG_PATH);
    Series* s = val_series(&p);
    uint64_t i = val_index(&p);
    val_init_series(ResultCell, T_FILE, ser_make_string((const char*)s->data + i, s->tail > i ? s->tail - i : 0), 0);
    return ResultCell;
}
