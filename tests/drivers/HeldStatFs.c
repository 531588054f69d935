// A file system (FUSE) of two bounces, "take.wav" and "held.wav", for the tests that show which thread of the
// uploader waits on a slow file system: every examination of "held.wav" (a stat, a lookup of its name) waits
// until the gate file exists, and says that it waits by creating "<gate file>.held".
// Usage: held_stat_fs <gate file> <mount point>; SIGTERM unmounts and ends it.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* gate;
static char heldNote[4096];
static char content[4000];

static int isTake(const char* path)
{
    return strcmp(path, "/take.wav") == 0;
}

static int isHeld(const char* path)
{
    return strcmp(path, "/held.wav") == 0;
}

static void waitForGate(void)
{
    if (access(gate, F_OK) == 0)
        return;

    close(open(heldNote, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));

    while (access(gate, F_OK) != 0)
        usleep(10000);
}

static int getAttributes(const char* path, struct stat* info, struct fuse_file_info* file)
{
    (void)file;
    memset(info, 0, sizeof *info);

    if (strcmp(path, "/") == 0)
    {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }

    if (!isTake(path) && !isHeld(path))
        return -ENOENT;

    if (isHeld(path))
        waitForGate();

    info->st_mode = S_IFREG | 0644;
    info->st_nlink = 1;
    info->st_ino = isTake(path) ? 2 : 3;
    info->st_size = sizeof content;
    info->st_blocks = (sizeof content + 511) / 512;
    info->st_mtime = 1700000000;
    return 0;
}

static int listFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* file,
                      enum fuse_readdir_flags flags)
{
    (void)offset, (void)file, (void)flags;

    if (strcmp(path, "/") != 0)
        return -ENOENT;

    // The entries' types (and inode numbers: an entry of inode 0 counts as deleted), as the usual file systems give
    // them: listing the folder examines no file.
    const struct stat folder = {.st_ino = 1, .st_mode = S_IFDIR}, take = {.st_ino = 2, .st_mode = S_IFREG},
                      held = {.st_ino = 3, .st_mode = S_IFREG};
    fill(buffer, ".", &folder, 0, 0);
    fill(buffer, "..", &folder, 0, 0);
    fill(buffer, "take.wav", &take, 0, 0);
    fill(buffer, "held.wav", &held, 0, 0);
    return 0;
}

static int openFile(const char* path, struct fuse_file_info* file)
{
    if (!isTake(path) && !isHeld(path))
        return -ENOENT;

    return (file->flags & O_ACCMODE) == O_RDONLY ? 0 : -EACCES;
}

static int readFile(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void)path, (void)file;

    if (offset >= (off_t)sizeof content)
        return 0;

    if (size > sizeof content - (size_t)offset)
        size = sizeof content - (size_t)offset;

    memcpy(buffer, content + offset, size);
    return (int)size;
}

// Nothing is cached by the kernel: each stat reaches this process.
static void* start(struct fuse_conn_info* connection, struct fuse_config* config)
{
    (void)connection;
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 64;

    gate = argv[1];
    snprintf(heldNote, sizeof heldNote, "%s.held", gate);
    memset(content, 'a', sizeof content);

    static const struct fuse_operations operations = {
        .getattr = getAttributes,
        .open = openFile,
        .read = readFile,
        .readdir = listFolder,
        .init = start,
    };
    char* arguments[] = {argv[0], "-f", argv[2], NULL};
    return fuse_main(3, arguments, &operations, NULL);
}
