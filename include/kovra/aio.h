/* Native asynchronous I/O: contexts of an address space, requests whose
 * completion lands in a ring the program reads directly, and the calls
 * that submit, cancel and collect them. */
#ifndef KOVRA_AIO_H
#define KOVRA_AIO_H

#include <kovra/types.h>
#include <uapi/kovra/aio_abi.h>

struct mm_struct;
struct kiocb;
struct timespec;

/* The most event slots a ring may be sized for, after doubling: the
 * event array must stay below 256 MiB. */
#define AIO_MAX_SLOTS		(0x10000000U / sizeof(struct io_event))

/* What a context of nr_events requested events costs and gets. */
struct aio_geometry {
	unsigned int max_reqs;	/* the doubled count charged to aio_nr */
	unsigned int nr_pages;	/* ring pages */
	unsigned int nr_events;	/* usable slots: the last page filled */
	unsigned int req_batch;	/* slots moved between CPU caches at a time */
};

typedef int kiocb_cancel_fn(struct kiocb *);

KOVRA_BEGIN_DECLS
/* Sizes a ring for nr_events on a machine of possible_cpus CPUs under the
 * ceiling max_nr: 0, -EINVAL (zero or too many events) or -EAGAIN (more
 * than the ceiling allows on its own). */
int aio_ring_geometry(unsigned int nr_events, unsigned int possible_cpus, unsigned long max_nr,
		      struct aio_geometry *geo);

/* Tears down the address space's contexts as it goes. */
void exit_aio(struct mm_struct *mm);
/* Lets a file's asynchronous operation say how to stop the request. */
void kiocb_set_cancel_fn(struct kiocb *iocb, kiocb_cancel_fn *cancel);
/* The completion of every asynchronous request; safe in interrupt context. */
void aio_complete(struct kiocb *kiocb, long res, long res2);

long SyS_io_setup(unsigned int nr_events, aio_context_t __user *ctxp);
long sys_io_destroy(aio_context_t ctx);
long SyS_io_submit(aio_context_t ctx_id, long nr, struct iocb __user *__user *iocbpp);
long do_io_submit(aio_context_t ctx_id, long nr, struct iocb __user *__user *iocbpp,
		  bool compat);
long sys_io_cancel(aio_context_t ctx_id, struct iocb __user *iocb,
		   struct io_event __user *result);
long SyS_io_getevents(aio_context_t ctx_id, long min_nr, long nr,
		      struct io_event __user *events, struct timespec __user *timeout);

/* Requests charged by all live contexts, and the ceiling on new charges. */
extern unsigned long aio_nr;
extern unsigned long aio_max_nr;
KOVRA_END_DECLS

#endif
