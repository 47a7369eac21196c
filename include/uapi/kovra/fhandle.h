/* A file handle as name_to_handle_at and open_by_handle_at carry it. */
#ifndef UAPI_KOVRA_FHANDLE_H
#define UAPI_KOVRA_FHANDLE_H

struct file_handle {
	unsigned int handle_bytes;	/* in: room in f_handle; out: bytes used or needed */
	int handle_type;
	unsigned char f_handle[];
};

#endif
