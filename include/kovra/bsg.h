/* bsg: a character device /dev/bsg/<name> per registered request queue,
 * through which programs send SCSI commands and transport requests. */
#ifndef KOVRA_BSG_H
#define KOVRA_BSG_H

#include <kovra/types.h>
#include <kovra/kref.h>

struct device;
struct request_queue;

/* One registered queue (embedded in it): its device and minor, kept with
 * its parent until the last open and the registration are gone. */
struct bsg_class_device {
	struct device *class_dev;
	struct device *parent;
	int minor;
	struct request_queue *queue;
	struct kref ref;
	void (*release)(struct device *);
};

KOVRA_BEGIN_DECLS
/* 0 or an error; a queue without requests is left alone (0). name null:
 * the parent's name. */
int bsg_register_queue(struct request_queue *q, struct device *parent, const char *name,
		       void (*release)(struct device *));
void bsg_unregister_queue(struct request_queue *q);
KOVRA_END_DECLS

#endif
