/* civetweb, compiled together with the two accessors the web front needs
 * and its API lacks: a connection's socket (for a hard deadline on sending
 * an answer) and the listening sockets (for their socket options). The
 * library's own code is taken unchanged from its source file. */
#include "civetweb_access.h"

#include "civetweb.c"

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
