/* The word of device feature (offload) bits. */
#ifndef KOVRA_NETDEV_FEATURES_H
#define KOVRA_NETDEV_FEATURES_H

#include <kovra/types.h>

typedef u64 netdev_features_t;

#endif
