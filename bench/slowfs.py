#!/usr/bin/python3
# A slow disk: shows the files of BACKING under MOUNTPOINT and writes to them
# at RATE bytes per second, as one device does (one write at a time, each
# taking len / RATE). Reads are not slowed. A loop device over a file here
# is then a block device that takes its writes at that rate.
#   slowfs.py BACKING MOUNTPOINT RATE
# Runs in the foreground until the mount point is unmounted.
import os
import sys
import threading
import time

import fusepy


class SlowFs(fusepy.Operations):
    use_ns = True

    def __init__(self, backing, rate):
        self.backing = backing
        self.rate = rate
        self.device = threading.Lock()
        self.free_at = time.monotonic()

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip('/'))

    # The device is busy until free_at: each write waits its turn and then
    # its own length's time, so the rate holds however the writes come. A
    # write that comes within STREAM of the device going idle goes on from
    # where the last one ended, as a stream of writes does on a real device
    # (the turn-around through FUSE and Python is not the device's time).
    STREAM = 0.02

    def _wait_for_device(self, length):
        with self.device:
            self.free_at = max(self.free_at, time.monotonic() - self.STREAM) + length / self.rate
            delay = self.free_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        keys = ('st_mode', 'st_nlink', 'st_uid', 'st_gid', 'st_size', 'st_atime_ns', 'st_mtime_ns', 'st_ctime_ns')
        attrs = {k.replace('_ns', ''): getattr(st, k) for k in keys}
        return attrs

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self._path(path))

    def open(self, path, flags):
        return os.open(self._path(path), flags & ~(os.O_DIRECT | os.O_CREAT | os.O_EXCL))

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self._wait_for_device(len(data))
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        return {k: getattr(st, k) for k in ('f_bsize', 'f_frsize', 'f_blocks', 'f_bfree', 'f_bavail', 'f_files',
                                            'f_ffree', 'f_favail', 'f_flag', 'f_namemax')}

    def unlink(self, path):
        os.unlink(self._path(path))

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), ns=times)


def main():
    if len(sys.argv) != 4:
        sys.stderr.write('usage: slowfs.py BACKING MOUNTPOINT RATE\n')
        return 2
    backing, mountpoint, rate = sys.argv[1], sys.argv[2], float(sys.argv[3])
    # direct_io: the loop device's writes reach write() here as they come,
    # with no second page cache of the image in between.
    fusepy.FUSE(SlowFs(os.path.abspath(backing), rate), mountpoint, foreground=True, nothreads=False,
                big_writes=True, max_write=131072, direct_io=True, fsname='slowfs')
    return 0


if __name__ == '__main__':
    sys.exit(main())
