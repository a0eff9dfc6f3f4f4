// The password block: a password or user-map text of up to 32 bytes that
// travels between hosts DES-enciphered in ECB mode under a key the whole
// installation shares, written as 64 lowercase hexadecimal digits.
//
// The key lives in a file of 16 hexadecimal digits (one optional newline
// after them) named by the environment variable VN_PASSWD_KEYFILE. The file
// must be a regular file that neither group nor others may write. Every client
// and daemon that exchanges password blocks must name the same key; there is
// no built-in one. The key is read on the first enciphering or deciphering in
// the process and kept; when it cannot be read every such call fails.
#ifndef VORN_CORE_PASSWORD_H
#define VORN_CORE_PASSWORD_H

extern "C" {

// Enciphers the first 32 characters of password (fewer when it is shorter),
// padded with NUL bytes to 32. Returns the 32-byte block in a 64-byte result
// whose bytes after the block are 0. A null password gives the zeroed result.
// When the key is unavailable or the cipher fails the result is all zero and
// vnerrno is 81 (the first such failure is logged, never with the key).
// The result is owned by the library and overwritten by the next call.
char *encrypt_password(const char *password);

// Deciphers exactly 32 bytes at password (an enciphered block); read as a
// string the result is the clear text, at most 32 characters. Null input,
// an unavailable key and cipher failure behave as for encrypt_password.
char *decrypt_password(const char *password);

// The 64 lowercase hexadecimal digits of the 32 bytes at str; the empty text
// for null. The result is owned by the library and overwritten by the next call.
char *str2hex(const char *str);

// The bytes of a hexadecimal text, one per pair of digits (0-9, a-f, A-F), for
// at most 32 pairs. Decoding stops at the end of the text or at the first pair
// that is not two such digits; the bytes not filled are 0, and a 33rd NUL byte
// always follows. Never fails. The result is owned by the library and
// overwritten by the next call.
char *hex2str(const char *dbstr);

}  // extern "C"

#endif
