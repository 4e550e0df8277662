/* Stand-in for "libssl.so" as civetweb loads it.
 *
 * Debian's civetweb loads OpenSSL at run time with dlopen("libssl.so") and
 * looks up, among others, SSL_get_peer_certificate, which OpenSSL 3 no
 * longer exports (it became a macro for SSL_get1_peer_certificate). The
 * missing function pointer is called on every TLS connection.
 *
 * This library has the soname "libssl.so" and is a dependency of the
 * exporter, so civetweb's dlopen finds it already loaded. It defines the
 * one missing function; every other lookup civetweb makes on it resolves
 * through its own dependency, the system's libssl.so.3, so security updates
 * to OpenSSL apply as usual. */
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

/* OpenSSL 1.1's name for SSL_get1_peer_certificate: the same function,
 * returning a certificate the caller must free. */
X509 *SSL_get_peer_certificate(const SSL *ssl);

X509 *SSL_get_peer_certificate(const SSL *ssl) {
  return SSL_get1_peer_certificate(ssl);
}
