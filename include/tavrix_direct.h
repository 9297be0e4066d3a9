/* tavrix, direct build: a client of the in-memory database server over
 * UDP/IPv4 that does all its work inside each call, on the caller's thread.
 *
 * There is no thread, no resending and no queue of pushed messages: each
 * request is sent once and the call then polls the endpoint without pause for
 * at most about one second, keeping one processor busy meanwhile. The state is
 * process-wide and unguarded, so the host makes one call at a time.
 *
 * Results are signed 32-bit: 1 success, -1 failure (no endpoint, a failed
 * send, no answer in time), 0 refusal with nothing sent or nothing to receive,
 * otherwise the answer itself. */
#ifndef TAVRIX_DIRECT_H
#define TAVRIX_DIRECT_H

#ifdef TAVRIX_H
#error "tavrix.h and tavrix_direct.h declare two builds of one library: include one"
#endif

#include <stdint.h>

/* Calling convention of every call: stdcall on 32-bit Windows, as hosts
 * there expect; the platform's default elsewhere. It is part of the
 * interface, fixed when the library was built: a definition the host made
 * before this header is replaced, so the declarations below always match the
 * library. */
#undef TAVRIX_CALL
#if defined(_WIN32) && !defined(_WIN64)
#define TAVRIX_CALL __stdcall
#else
#define TAVRIX_CALL
#endif

/* Export: the Windows DLL lists its exports in a .def file; ELF builds make
 * only these calls visible. */
#ifndef TAVRIX_API
#if defined(TAVRIX_BUILDING) && !defined(_WIN32)
#define TAVRIX_API __attribute__((visibility("default")))
#else
#define TAVRIX_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the peer (dotted-quad text and port) and makes sure an endpoint is
 * bound to localPort on 0.0.0.0 (0 lets the system choose). Only the low 16
 * bits of each port count. When an endpoint is already bound to the same
 * localPort it is kept, with any datagrams waiting in it; otherwise the old
 * one is closed and a new one opened. May be called again at any time.
 * Returns 1 connected; -1 no endpoint could be opened (the peer is then left
 * as it was, and the next call opens one whatever port it names). */
TAVRIX_API int32_t TAVRIX_CALL Mem_Connect(const char* address, int32_t peerPort,
                                           int32_t localPort);

/* Sends one data message of `length` bytes (0 to 7997), once.
 * Returns 1 sent; 0 refused (length outside 0 to 7997, or no data with a
 * length above 0), nothing sent; -1 the send failed. */
TAVRIX_API int32_t TAVRIX_CALL Mem_TransData(const uint8_t* data, int32_t length);

/* Looks once, without waiting, for a message the server pushed. A write gives
 * its area, address and data; a data message gives area 0, address 0 and its
 * data. `destination` takes 7997 bytes.
 * Returns the number of data bytes written to `destination`; 0 when no pushed
 * message was taken (nothing waiting, a late answer, a message too short to
 * carry its head; the out-arguments are then not written, and with any of them
 * null nothing is taken at all). A pushed message with no data also gives 0,
 * after setting area and address. */
TAVRIX_API int32_t TAVRIX_CALL Mem_Receive(uint8_t* area, uint32_t* address, uint8_t* destination);

/* Registers with the server (low 8 bits of `registration`).
 * Returns 1 or 2, the server's result; -1 for any other first answer and when
 * none came within about one second. */
TAVRIX_API int32_t TAVRIX_CALL Mem_Reg(int32_t registration);

/* Reads `length` bytes (0 to 7992) at `address` of `area` (low 8 bits) into
 * `destination`. The first datagram that arrives is taken as the answer.
 * Returns the length the answer states, 0 to 65535, and then writes `length`
 * bytes (zeros where the answer holds fewer); 0 refused (length outside 0 to
 * 7992, or no destination with a length above 0), nothing sent, or an answer
 * of length 0, nothing written; -1 no answer within about one second. */
TAVRIX_API int32_t TAVRIX_CALL Mem_Read(int32_t area, int32_t address, int32_t length,
                                        uint8_t* destination);

/* Writes `length` bytes (0 to 7992) from `source` at `address` of `area`.
 * Returns the status byte of the first datagram that arrives, 0 to 255 (0 when
 * it is too short to hold one); 0 also when refused (length outside 0 to 7992,
 * or no source with a length above 0), nothing sent; -1 no answer within about
 * one second. */
TAVRIX_API int32_t TAVRIX_CALL Mem_Write(int32_t area, const uint8_t* source, int32_t address,
                                         int32_t length);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIX_DIRECT_H */
