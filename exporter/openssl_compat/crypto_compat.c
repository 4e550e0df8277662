/* Stand-in for "libcrypto.so" as civetweb loads it: the soname civetweb
 * asks for, with the system's libcrypto.so.3 as its one dependency, through
 * which every lookup resolves. (The unversioned name exists on a host only
 * with OpenSSL's development files.) */
int zidev_crypto_compat;
