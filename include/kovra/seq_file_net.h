/* /proc files of a network namespace: the sequence-file open and release
 * helpers that pin the namespace while a file is open. */
#ifndef KOVRA_SEQ_FILE_NET_H
#define KOVRA_SEQ_FILE_NET_H

#include <kovra/types.h>

struct net;
struct inode;
struct file;
struct seq_file;
struct seq_operations;
struct proc_dir_entry;

/* The first member of every network sequence file's private area. */
struct seq_net_private {
	struct net *net;
};

KOVRA_BEGIN_DECLS
/* 0, -ENXIO for a dying namespace, or -ENOMEM; size covers at least a
 * seq_net_private. */
int seq_open_net(struct inode *inode, struct file *file, const struct seq_operations *ops,
		 int size);
int single_open_net(struct inode *inode, struct file *file,
		    int (*show)(struct seq_file *, void *));
int seq_release_net(struct inode *inode, struct file *file);
int single_release_net(struct inode *inode, struct file *file);
/* The namespace a sequence file opened through the helpers shows. */
struct net *seq_file_net(struct seq_file *seq);
struct net *seq_file_single_net(struct seq_file *seq);
/* A directory for the network code: its data is the namespace. */
struct proc_dir_entry *proc_net_mkdir(struct net *net, const char *name,
				      struct proc_dir_entry *parent);
KOVRA_END_DECLS

#endif
