/* civetweb, compiled together with what the web front needs and its API
 * lacks: a connection's socket (for a hard deadline on sending an answer),
 * the listening sockets (for their socket options), and a hook told of
 * every accepted socket (so that no worker waits long for a request that
 * has not arrived). The library's own code is taken unchanged from its
 * source file; its one call of accept() is routed through
 * accept_and_tell() by a macro. */
#include "civetweb_access.h"

#include <stdatomic.h>
#include <sys/socket.h>

struct mg_context;
static int accept_and_tell(const struct mg_context *ctx, int listener,
                           struct sockaddr *address, socklen_t *length);
#define accept(listener, address, length) \
  accept_and_tell(ctx, listener, address, length)
static int listen_or_adopt(int sock, int backlog);
#define listen(sock, backlog) listen_or_adopt(sock, backlog)

#include "civetweb.c"

#undef accept
#undef listen

/* Listening sockets handed over (by systemd) for the next server to start:
 * each of its listening sockets, in order, becomes one of them in place of
 * listening itself. Set before that server starts; read by the thread that
 * starts it. */
#define ZIDEV_ADOPTED_MAX 64
static int adopted[ZIDEV_ADOPTED_MAX];
static int adopted_count;
static int adopted_next;

void zidev_mg_adopt_listening(const int *sockets, int count) {
  int i;
  adopted_count = count < ZIDEV_ADOPTED_MAX ? count : ZIDEV_ADOPTED_MAX;
  adopted_next = 0;
  for (i = 0; i < adopted_count; i++) {
    adopted[i] = sockets[i];
  }
}

static int listen_or_adopt(int sock, int backlog) {
  if (adopted_next < adopted_count) {
    /* The handed-over socket takes the descriptor civetweb made (and
     * bound to port 0 of the same family's any-address, which every host
     * can bind, so that civetweb's checks after listen() hold). */
    const int handed = adopted[adopted_next++];
    if (dup2(handed, sock) < 0) {
      return -1;
    }
    close(handed);
    return 0;
  }
  return listen(sock, backlog);
}

/* The hook: set once before a server starts, read by its accepting
 * thread. */
static _Atomic(zidev_mg_accept_hook) accept_hook;

void zidev_mg_set_accept_hook(zidev_mg_accept_hook hook) {
  atomic_store(&accept_hook, hook);
}

static int accept_and_tell(const struct mg_context *ctx, int listener,
                           struct sockaddr *address, socklen_t *length) {
  const int sock = accept(listener, address, length);
  const zidev_mg_accept_hook hook = atomic_load(&accept_hook);
  if (sock >= 0 && hook != NULL) {
    hook(ctx->user_data, sock, listener);
  }
  return sock;
}

int zidev_mg_connection_socket(const struct mg_connection *conn) {
  if (conn == NULL) {
    return -1;
  }
  return (int)conn->client.sock;
}

int zidev_mg_listening_sockets(const struct mg_context *ctx, int *sockets,
                               int room) {
  unsigned int i;
  int n = 0;
  if (ctx == NULL) {
    return 0;
  }
  for (i = 0; i < ctx->num_listening_sockets && n < room; i++) {
    sockets[n++] = (int)ctx->listening_sockets[i].sock;
  }
  return n;
}
