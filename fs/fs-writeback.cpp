// Inode writeback: dirty state, writeback contexts and their lists.
#include <vorna/fs.h>
#include <vorna/panic.h>
#include <vorna/writeback.h>

#include "internals.h"

void __mark_inode_dirty(inode *node, int flags)
{
	// Stand-in: the flag step only; no writeback contexts or lists yet.
	const super_ops *sop = node->i_sb->s_op;

	if (flags & (INO_META_DIRTY | INO_DATASYNC_META_DIRTY)) {
		if (READ_ONCE(node->i_state) & INO_TIMES_DIRTY) {
			spin_lock(&node->i_lock);
			if (node->i_state & INO_TIMES_DIRTY) {
				node->i_state &= ~INO_TIMES_DIRTY;
				flags |= INO_TIMES_DIRTY;
			}
			spin_unlock(&node->i_lock);
		}
		if (sop->dirty_inode)
			sop->dirty_inode(node, flags & (INO_META_DIRTY | INO_DATASYNC_META_DIRTY | INO_TIMES_DIRTY));
		flags &= ~static_cast<int>(INO_TIMES_DIRTY);
	} else if (flags & INO_TIMES_DIRTY) {
		WARN_ON_ONCE(flags != static_cast<int>(INO_TIMES_DIRTY));
	}

	smp_mb();
	if ((READ_ONCE(node->i_state) & static_cast<u32>(flags)) == static_cast<u32>(flags))
		return;
	spin_lock(&node->i_lock);
	node->i_state |= static_cast<u32>(flags);
	spin_unlock(&node->i_lock);
}

void inode_io_list_del(inode *node)
{
	// Stand-in: no writeback lists yet; nothing puts an inode on one.
	(void)node;
}

void inode_wait_for_writeback(inode *node)
{
	// Stand-in: no writeback runs yet, so there is nothing to wait for.
	(void)node;
}

int write_inode_now(inode *node, int sync)
{
	// Stand-in: no writeback yet; in-memory file systems have nothing to write.
	(void)node;
	(void)sync;
	return 0;
}

void inode_detach_wb(inode *node)
{
	// Stand-in: no writeback contexts yet; nothing attaches one.
	(void)node;
}
