/* Accessors for civetweb's state that its public API does not expose, and
 * a hook on its accepting of connections. */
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

/* Called on a server's accepting thread with the server's user data, each
 * socket it accepts and the listening socket it came from, before a worker
 * takes the socket. */
typedef void (*zidev_mg_accept_hook)(void *user_data, int sock, int listener);

/* Sets the hook of every server in the process; null: none. */
void zidev_mg_set_accept_hook(zidev_mg_accept_hook hook);

/* Hands listening sockets (systemd's) to the next server started: its
 * first `count` listening ports, each bound by civetweb to port 0 of the
 * same family's any-address and never listening, are replaced by these
 * sockets, in order, which the server then owns. */
void zidev_mg_adopt_listening(const int *sockets, int count);

#ifdef __cplusplus
}
#endif

#endif /* EXPORTER_WEB_CIVETWEB_CIVETWEB_ACCESS_H_ */
