/* The network adapter's side of the plugin interface: the tag list its OpenConnection receives, the
 * requests of its GetConnectionInfo, the form items of an upload and the five entry points, in the
 * order in which the descriptor binds them. A connection through an adapter moves every byte
 * through the adapter: the runtime neither resolves nor connects for it.
 *
 * Results of ReceiveData and SendData are the runtime's error codes: 0, ERR_RECVCLOSED (the peer
 * closed), ERR_RECVTIMEOUT (nothing arrived within the adapter's own short wait), ERR_SENDTIMEOUT
 * (nothing could go out); any other code ends the operation with that code. An adapter should
 * wait in ReceiveData and SendData for a few milliseconds at most: the runtime lets its events run
 * between the calls and keeps the network time-out itself. */
#ifndef KS_PLUGINNET_H
#define KS_PLUGINNET_H

#include "core/plugins/pluginabi.h"

#include <stdint.h>

/* Tags of OpenConnection's list. Tags 1, 2, 4 and 15 come always; 3 to 20 only for a transfer. */
#define NETADAPTERTAG_SSL        1  /* 0 or 1: the connection must be encrypted */
#define NETADAPTERTAG_TIMEOUT    2  /* the network time-out in milliseconds, 0: none */
#define NETADAPTERTAG_URL        3  /* const char *: the transfer's URL (escaped) */
#define NETADAPTERTAG_STATUS     4  /* uint32_t *: set it non-zero to speak the transfer's protocol */
#define NETADAPTERTAG_UPLOAD     5  /* 0 or 1 */
#define NETADAPTERTAG_UPLOADSIZE 6  /* const uint64_t *: an upload's body size, when known */
#define NETADAPTERTAG_USER       7  /* const char *: the URL's user name */
#define NETADAPTERTAG_PASSWORD   8  /* const char *: the URL's password */
#define NETADAPTERTAG_REDIRECT   9  /* 0 or 1: follow redirects */
#define NETADAPTERTAG_ASCII      10 /* 0 or 1: the ASCII transfer mode */
#define NETADAPTERTAG_FORMITEMS  11 /* const pluginformiteminfo *: an upload's form items */
#define NETADAPTERTAG_PROXY      12 /* const char * */
#define NETADAPTERTAG_USERAGENT  13 /* const char * */
#define NETADAPTERTAG_HEADERS    14 /* const char *: whole header lines, each ending in CR LF */
#define NETADAPTERTAG_VERBOSE    15 /* 0 or 1 */
#define NETADAPTERTAG_POSTDATA   16 /* const char *: a download's post data */
#define NETADAPTERTAG_POSTLENGTH 17 /* const uint64_t *: its length */
#define NETADAPTERTAG_POSTTYPE   18 /* const char *: its content type */
#define NETADAPTERTAG_FAIL404    19 /* 0 or 1 */
#define NETADAPTERTAG_ENCODED    20 /* 0 or 1: the script gave the URL escaped */

/* Requests of GetConnectionInfo: a tag list whose values point at the answers. The adapter fills
 * what it knows and returns 0, or an error code. */
#define NETINFOTAG_LOCALIP       1 /* char[256] */
#define NETINFOTAG_LOCALPORT     2 /* uint32_t */
#define NETINFOTAG_PEERIP        3 /* char[256] */
#define NETINFOTAG_PEERPORT      4 /* uint32_t */
#define NETINFOTAG_DOWNLOADTOTAL 5 /* uint64_t: the bytes a download will bring, 0: unknown */
#define NETINFOTAG_UPLOADTOTAL   7 /* uint64_t */
#define NETINFOTAG_UPLOADED      8 /* uint64_t */

/* One form item of an upload (tag 11). Valid only during OpenConnection. */
typedef struct pluginformiteminfo {
    const struct pluginformiteminfo *next;
    const char *name;
    const char *mimetype; /* NULL: none */
    const char *alias;    /* NULL: none */
    const char *data;     /* NULL: the item is a file */
    void *file;           /* the file stream of a file item (read with the function table) */
    uint64_t size;
} pluginformiteminfo;
KS_ABI_ASSERT(sizeof(pluginformiteminfo) == 56 && offsetof(pluginformiteminfo, size) == 48);

/* The entry points. */
typedef void *(*pluginnetopenfunc)(const char *host, int32_t port, const plugintaginfo *tags);
typedef void (*pluginnetclosefunc)(void *handle);
/* code is 0; connection is the runtime's record of the connection (opaque). */
typedef int32_t (*pluginnetinfofunc)(void *handle, plugintaginfo *request, int32_t code, void *connection);
typedef int32_t (*pluginnetrecvfunc)(void *handle, void *buffer, uint64_t size, uint64_t *received,
                                     uint32_t zero);
typedef int32_t (*pluginnetsendfunc)(void *handle, const void *data, uint64_t size, uint64_t *sent,
                                     uint32_t zero);

#endif
