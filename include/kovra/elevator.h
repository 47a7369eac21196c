/* The I/O schedulers of request-based queues: the registry of scheduler
 * types, the instance a queue runs, and the services through which the
 * request path asks it to merge, sort and dispatch. */
#ifndef KOVRA_ELEVATOR_H
#define KOVRA_ELEVATOR_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/kobject.h>
#include <kovra/mutex.h>
#include <kovra/sysfs.h>

struct request_queue;
struct request;
struct bio;
struct elevator_queue;
struct elevator_type;
struct io_cq;
struct kmem_cache;
struct module;
struct rb_root;

/* Merge kinds. */
#define ELEVATOR_NO_MERGE	0
#define ELEVATOR_FRONT_MERGE	1
#define ELEVATOR_BACK_MERGE	2

/* Insertion points of __elv_add_request. */
#define ELEVATOR_INSERT_FRONT		1
#define ELEVATOR_INSERT_BACK		2
#define ELEVATOR_INSERT_SORT		3
#define ELEVATOR_INSERT_REQUEUE		4
#define ELEVATOR_INSERT_FLUSH		5
#define ELEVATOR_INSERT_SORT_MERGE	6

/* Answers of the may-queue hook. */
#define ELV_MQUEUE_MAY	0
#define ELV_MQUEUE_NO	1
#define ELV_MQUEUE_MUST	2

typedef int(elevator_merge_fn_t)(struct request_queue *q, struct request **req, struct bio *bio);
typedef void(elevator_merge_req_fn_t)(struct request_queue *q, struct request *rq,
				    struct request *next);
typedef void(elevator_merged_fn_t)(struct request_queue *q, struct request *rq, int type);
typedef int(elevator_allow_bio_merge_fn_t)(struct request_queue *q, struct request *rq,
					 struct bio *bio);
typedef int(elevator_allow_rq_merge_fn_t)(struct request_queue *q, struct request *rq,
					struct request *next);
typedef void(elevator_bio_merged_fn_t)(struct request_queue *q, struct request *rq,
				     struct bio *bio);
typedef int(elevator_dispatch_fn_t)(struct request_queue *q, int force);
typedef void(elevator_add_req_fn_t)(struct request_queue *q, struct request *rq);
typedef struct request *(elevator_request_list_fn_t)(struct request_queue *q, struct request *rq);
typedef void(elevator_completed_req_fn_t)(struct request_queue *q, struct request *rq);
typedef int(elevator_may_queue_fn_t)(struct request_queue *q, unsigned int op, unsigned int op_flags);
typedef void(elevator_init_icq_fn_t)(struct io_cq *icq);
typedef void(elevator_exit_icq_fn_t)(struct io_cq *icq);
typedef int(elevator_set_req_fn_t)(struct request_queue *q, struct request *rq, struct bio *bio,
				 gfp_t gfp);
typedef void(elevator_put_req_fn_t)(struct request *rq);
typedef void(elevator_activate_req_fn_t)(struct request_queue *q, struct request *rq);
typedef void(elevator_deactivate_req_fn_t)(struct request_queue *q, struct request *rq);
typedef int(elevator_init_fn_t)(struct request_queue *q, struct elevator_type *e);
typedef void(elevator_exit_fn_t)(struct elevator_queue *e);
typedef void(elevator_registered_fn_t)(struct request_queue *q);

/* A scheduler's operations; an empty slot means the framework's default. */
struct elevator_ops {
	elevator_merge_fn_t *elevator_merge_fn;
	elevator_merged_fn_t *elevator_merged_fn;
	elevator_merge_req_fn_t *elevator_merge_req_fn;
	elevator_allow_bio_merge_fn_t *elevator_allow_bio_merge_fn;
	elevator_allow_rq_merge_fn_t *elevator_allow_rq_merge_fn;
	elevator_bio_merged_fn_t *elevator_bio_merged_fn;
	elevator_dispatch_fn_t *elevator_dispatch_fn;
	elevator_add_req_fn_t *elevator_add_req_fn;
	elevator_activate_req_fn_t *elevator_activate_req_fn;
	elevator_deactivate_req_fn_t *elevator_deactivate_req_fn;
	elevator_completed_req_fn_t *elevator_completed_req_fn;
	elevator_request_list_fn_t *elevator_former_req_fn;
	elevator_request_list_fn_t *elevator_latter_req_fn;
	elevator_init_icq_fn_t *elevator_init_icq_fn;
	elevator_exit_icq_fn_t *elevator_exit_icq_fn;
	elevator_set_req_fn_t *elevator_set_req_fn;
	elevator_put_req_fn_t *elevator_put_req_fn;
	elevator_may_queue_fn_t *elevator_may_queue_fn;
	elevator_init_fn_t *elevator_init_fn;
	elevator_exit_fn_t *elevator_exit_fn;
	elevator_registered_fn_t *elevator_registered_fn;
};

#define ELV_NAME_MAX	16

/* One file of a scheduler's "iosched" directory. */
struct elv_fs_entry {
	struct attribute attr;
	ssize_t (*show)(struct elevator_queue *e, char *page);
	ssize_t (*store)(struct elevator_queue *e, const char *page, size_t count);
};

/* A registered scheduler. */
struct elevator_type {
	struct kmem_cache *icq_cache;
	struct elevator_ops ops;
	size_t icq_size;
	size_t icq_align;
	struct elv_fs_entry *elevator_attrs;	/* ends with an entry without a name */
	char elevator_name[ELV_NAME_MAX];
	struct module *elevator_owner;
	char icq_cache_name[ELV_NAME_MAX + 5];	/* "%s_io_cq" */
	struct list_head list;
};

#define ELV_HASH_BITS 6

/* The scheduler instance of one queue. */
struct elevator_queue {
	struct elevator_type *type;
	void *elevator_data;
	struct kobject kobj;
	struct mutex sysfs_lock;
	unsigned int registered : 1;
	struct hlist_head hash[1 << ELV_HASH_BITS];
};

KOVRA_BEGIN_DECLS
[[nodiscard]] int elv_register(struct elevator_type *e);
void elv_unregister(struct elevator_type *e);
struct elevator_queue *elevator_alloc(struct request_queue *q, struct elevator_type *e);
[[nodiscard]] int elevator_init(struct request_queue *q, const char *name);
void elevator_exit(struct elevator_queue *e);
[[nodiscard]] int elv_register_queue(struct request_queue *q);
void elv_unregister_queue(struct request_queue *q);
[[nodiscard]] int elevator_change(struct request_queue *q, const char *name);
[[nodiscard]] int __elevator_change(struct request_queue *q, const char *name);
/* The queue's "scheduler" file: the registered schedulers with the
 * queue's own in brackets ("none" without one), and a switch by name. */
ssize_t elv_iosched_show(struct request_queue *q, char *name);
ssize_t elv_iosched_store(struct request_queue *q, const char *name, size_t count);
/* Asks for the module of the scheduler "elevator=" chose. */
void load_default_elevator_module(void);

int elv_merge(struct request_queue *q, struct request **req, struct bio *bio);
void elv_merged_request(struct request_queue *q, struct request *rq, int type);
void elv_merge_requests(struct request_queue *q, struct request *rq, struct request *next);
void elv_bio_merged(struct request_queue *q, struct request *rq, struct bio *bio);
bool elv_bio_merge_ok(struct request *rq, struct bio *bio);
bool elv_attempt_insert_merge(struct request_queue *q, struct request *rq);
void elv_dispatch_sort(struct request_queue *q, struct request *rq);
void elv_dispatch_add_tail(struct request_queue *q, struct request *rq);
void elv_drain_elevator(struct request_queue *q);
void elv_requeue_request(struct request_queue *q, struct request *rq);
void __elv_add_request(struct request_queue *q, struct request *rq, int where);
void elv_add_request(struct request_queue *q, struct request *rq, int where);
void elv_completed_request(struct request_queue *q, struct request *rq);
struct request *elv_former_request(struct request_queue *q, struct request *rq);
struct request *elv_latter_request(struct request_queue *q, struct request *rq);
[[nodiscard]] int elv_set_request(struct request_queue *q, struct request *rq, struct bio *bio,
				  gfp_t gfp);
void elv_put_request(struct request_queue *q, struct request *rq);
int elv_may_queue(struct request_queue *q, unsigned int op, unsigned int op_flags);
/* The next request for the driver: the dispatch list's head, after asking
 * the scheduler to move some there; null when there is none. */
struct request *__elv_next_request(struct request_queue *q);

/* The back-merge hash, keyed by end sector. */
void elv_rqhash_add(struct request_queue *q, struct request *rq);
void elv_rqhash_del(struct request_queue *q, struct request *rq);
void elv_rqhash_reposition(struct request_queue *q, struct request *rq);
struct request *elv_rqhash_find(struct request_queue *q, u64 offset);

/* The sector-sorted trees of schedulers. */
void elv_rb_add(struct rb_root *root, struct request *rq);
void elv_rb_del(struct rb_root *root, struct request *rq);
struct request *elv_rb_find(struct rb_root *root, u64 sector);
struct request *elv_rb_former_request(struct request_queue *q, struct request *rq);
struct request *elv_rb_latter_request(struct request_queue *q, struct request *rq);
KOVRA_END_DECLS

#endif
