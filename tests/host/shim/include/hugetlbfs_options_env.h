/* The pools and id maps the host huge-page file-system option tests run
 * against. */
#ifndef KOVRA_HOST_HUGETLBFS_OPTIONS_ENV_H
#define KOVRA_HOST_HUGETLBFS_OPTIONS_ENV_H

#define HUGETLBFS_HOST_UNMAPPED_ID 4242

namespace kovra {
/* A 2 MiB default pool configured with pages pages, and a 1 GiB pool
 * beside it when giga. */
void hugetlbfs_host_pools(unsigned long pages, bool giga);
}

#endif
