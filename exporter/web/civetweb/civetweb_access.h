/* Accessors for civetweb's state that its public API does not expose. */
#ifndef EXPORTER_WEB_CIVETWEB_CIVETWEB_ACCESS_H_
#define EXPORTER_WEB_CIVETWEB_CIVETWEB_ACCESS_H_

#ifdef __cplusplus
extern "C" {
#endif

struct mg_connection;
struct mg_context;

/* The socket of a connection; -1 for none. Valid while the connection's
 * request is being handled. */
int zidev_mg_connection_socket(const struct mg_connection *conn);

/* Stores up to `room` listening sockets of a started server in `sockets`;
 * returns how many it stored. */
int zidev_mg_listening_sockets(const struct mg_context *ctx, int *sockets,
                               int room);

#ifdef __cplusplus
}
#endif

#endif /* EXPORTER_WEB_CIVETWEB_CIVETWEB_ACCESS_H_ */
