/* tavrix, threaded build: a client of the in-memory database server over
 * UDP/IPv4, with its own receiver thread and resending.
 *
 * Every call may come from any thread. Results are signed 32-bit: 1 success,
 * -1 failure (no endpoint, no thread, no answer in time), 0 refusal with
 * nothing sent or nothing to receive, otherwise the answer itself. */
#ifndef TAVRIX_H
#define TAVRIX_H

#ifdef TAVRIX_DIRECT_H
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

/* Opens the endpoint on localPort (0.0.0.0; 0 lets the system choose), sets
 * the peer (dotted-quad text and port) and starts the receiver thread. Only
 * the low 16 bits of each port count. May be called again at any time; pushed
 * messages not yet taken are then lost.
 * Returns 1 connected; -1 the endpoint failed to open or the thread to start. */
TAVRIX_API int32_t TAVRIX_CALL Mem_Connect(const char* address, int32_t peerPort,
                                           int32_t localPort);

/* Sends one data message of `length` bytes (0 to 7996), resent once at once
 * if the send fails. Returns 1 sent; 0 refused (length outside 0 to 7996, or
 * no data with a length above 0), nothing sent; -1 both sends failed. */
TAVRIX_API int32_t TAVRIX_CALL Mem_TransData(const uint8_t* data, int32_t length);

/* Takes the oldest waiting pushed message: the message without its type byte
 * (a write's 7-byte block header, or a data message's 2-byte length, then the
 * data). `destination` takes 7999 bytes. Returns the count delivered, 1 to
 * 7999, or 0 when no message waits. */
TAVRIX_API int32_t TAVRIX_CALL Mem_Receive(uint8_t* destination);

/* Stops the receiver thread, forgets the peer and closes the endpoint.
 * Messages already received can still be taken with Mem_Receive. Call it
 * before unloading the library. */
TAVRIX_API void TAVRIX_CALL Mem_Close(void);

/* Registers with the server (low 8 bits of `registration`). Returns 1 or 2,
 * the server's result; 0 a registration is already in progress, nothing sent;
 * -1 no answer after three sends, one second apart. */
TAVRIX_API int32_t TAVRIX_CALL Mem_Reg(int32_t registration);

/* Reads `length` bytes (0 to 7992) at `address` of `area` (low 8 bits) into
 * `destination`. Returns the length read; 0 refused (length outside 0 to 7992,
 * no destination, or a read already in progress), nothing sent; -1 no answer
 * after three sends. A read of length 0 also returns 0. */
TAVRIX_API int32_t TAVRIX_CALL Mem_Read(int32_t area, int32_t address, int32_t length,
                                        uint8_t* destination);

/* Writes `length` bytes (0 to 7992) from `source` at `address` of `area`.
 * Returns the server's status byte, 0 to 255; 0 also when refused (length
 * outside 0 to 7992, no source, or a write already in progress), nothing
 * sent; -1 no answer after three sends. */
TAVRIX_API int32_t TAVRIX_CALL Mem_Write(int32_t area, const uint8_t* source, int32_t address,
                                         int32_t length);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIX_H */
