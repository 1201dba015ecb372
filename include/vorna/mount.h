// Mounts: where a file system's tree is attached to the name space.
#pragma once

struct vfsmount;

// A new reference on a mount; null is accepted and returned.
vfsmount *mntget(vfsmount *mnt);
// Drops a reference; null is accepted.
void mntput(vfsmount *mnt);
