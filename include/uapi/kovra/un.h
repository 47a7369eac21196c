/* The address of a local socket: a file-system name, or an abstract name
 * that starts with a zero byte. */
#ifndef UAPI_KOVRA_UN_H
#define UAPI_KOVRA_UN_H

#define UNIX_PATH_MAX	108

struct sockaddr_un {
	unsigned short sun_family;
	char sun_path[UNIX_PATH_MAX];
};

#endif
