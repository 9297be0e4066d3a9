// A session of the session build: opening, closing, the results' exceptions
// and the blocking calls.
using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace Tavrix
{
    /// <summary>One session of the session build: its own server, socket,
    /// time limits, queue and link state; any number at once. Any thread may
    /// call, and calls of one session may overlap (the library matches each
    /// answer to its call). The blocking calls wait in the library on the
    /// caller's thread. The ...Async methods start the request in the library
    /// and return at once; no thread waits for it, and the task completes on
    /// the thread pool when the library hands over its completion (never on
    /// the library's callback thread). A call's time limit bounds it, also
    /// the wait of an ...Async call for a place in the window. Results:
    /// TAVRIX_TIMEOUT NoAnswerException, TAVRIX_BUSY BusyException,
    /// TAVRIX_CLOSED ClosedException, TAVRIX_SOCKET_FAILED
    /// SendFailedException (ConnectFailedException when opening),
    /// TAVRIX_NO_RESOURCES ConnectFailedException, TAVRIX_CANCELLED
    /// OperationCanceledException, nothing waiting null; arguments are
    /// checked first (the ArgumentException family).</summary>
    public sealed partial class Session : IDisposable
    {
        public const int MaxBlock = 7992;
        public const int MaxData = 7997;
        public const int MaxTimeLimit = int.MaxValue;
        public const int MaxWindow = 256;
        public const int MaxBatch = 65536;

        int handle;

        // The limit of a call given 0: the sum of the waits after its sends.
        readonly int defaultLimitMs;
        const int LongestWaitMs = 600000;

        /// <summary>Opens a session with the server at `address` and `port`
        /// (1 to 65535), on `localPort` (0: the system chooses; LocalPort
        /// tells). `options` null takes every default. Windows: `path` names
        /// tavrix-session.dll or its folder (Library.Load("session", path));
        /// without it the usual places are searched.</summary>
        public Session(string address, int port, int localPort = 0, TavrixOptions? options = null, string path = null)
        {
            Arguments.SessionPorts(address, port, localPort);
            TavrixOptions record = options ?? new TavrixOptions();
            record.Size = Marshal.SizeOf(typeof(TavrixOptions));
            if (path != null)
                Library.Load("session", path);
            else
                Library.Require("session");
            // The log's level looked at again, so that this open is logged
            // as the listeners now want.
            ProcessLog.Follow(true);
            int result;
            try
            {
                result = Open(address, port, localPort, ref record);
            }
            catch (DllNotFoundException e)
            {
                throw Library.NotFound("session", "Tavrix_Open", e);
            }
            if (result < 0)
            {
                string failed = "Tavrix_Open: " + Text(result) + " (local port " + localPort + ")";
                throw ErrorOf(result, failed, true) ?? new TavrixException(failed, result);
            }
            handle = result;
            Opened(result);
            defaultLimitMs = DefaultLimit(record);
        }

        // A method of its own, compiled at its first call: under Mono a
        // method's calls into the library are looked up as it is compiled,
        // and the constructor is compiled before Library.Require has mapped
        // the package's library.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static int Open(string address, int port, int localPort, ref TavrixOptions record)
        {
            return SessionNative.Tavrix_Open(address, port, localPort, ref record);
        }

        /// <summary>WaitMs * Sends, or with DoubleWaits the sum of the
        /// doubling waits (each at most 600 s).</summary>
        static int DefaultLimit(TavrixOptions options)
        {
            long waitMs = options.WaitMs > 0 ? options.WaitMs : 1000;
            int sends = options.Sends > 0 ? options.Sends : 3;
            if (options.DoubleWaits == 0)
                return (int)(waitMs * sends);
            long total = 0;
            for (int send = 0; send < sends; send++, waitMs = Math.Min(waitMs * 2, LongestWaitMs))
                total += waitMs;
            return (int)Math.Min(total, int.MaxValue);
        }

        /// <summary>The handle the library gave; 0 once closed here. The
        /// session's callback and its started requests are the kit's: a host
        /// that sets a callback or starts requests on the handle itself takes
        /// them from the ...Async calls.</summary>
        public int Handle
        {
            get { return handle; }
        }

        public static string Text(int result)
        {
            return Marshal.PtrToStringAnsi(SessionNative.Tavrix_ResultText(result));
        }

        static int Checked(string call, int result)
        {
            if (result >= 0)
                return result;
            throw Failure(call, result);
        }

        /// <summary>The exception of `call` ending with the negative `result`.</summary>
        static Exception Failure(string call, int result, CancellationToken cancellation = default(CancellationToken))
        {
            string message = call + ": " + Text(result);
            return ErrorOf(result, message, false, cancellation) ?? new TavrixException(message, result);
        }

        /// <summary>The exception of a negative result, carrying it as
        /// Result; `opening`: from Tavrix_Open; `cancellation`: the token a
        /// cancelled request was started with. The same table as
        /// bindings/results.json, compared with it by
        /// bindings/check_declarations.py session.</summary>
        static Exception ErrorOf(int result, string message, bool opening,
            CancellationToken cancellation = default(CancellationToken))
        {
            switch (result)
            {
                case SessionResult.Timeout: return new NoAnswerException(message, result);
                case SessionResult.Busy: return new BusyException(message, result);
                case SessionResult.BadArgument: return new BadArgumentException(message, opening ? "options" : null, result);
                case SessionResult.Closed: return new ClosedException(message, result);
                case SessionResult.SocketFailed: return opening ? (Exception)new ConnectFailedException(message, result) : new SendFailedException(message, result);
                case SessionResult.NothingWaiting: return null;
                case SessionResult.NoResources: return new ConnectFailedException(message, result);
                case SessionResult.Cancelled: return new OperationCanceledException(message, cancellation);
                default: return new TavrixException(message, result);
            }
        }

        static void CheckLimit(int timeLimitMs)
        {
            Arguments.Range("timeLimitMs", timeLimitMs, 0, MaxTimeLimit);
        }

        /// <summary>The local port, 1 to 65535.</summary>
        public int LocalPort
        {
            get { return Checked("Tavrix_LocalPort", SessionNative.Tavrix_LocalPort(handle)); }
        }

        /// <summary>True once closed, here or by another thread.</summary>
        public bool IsClosed
        {
            get { return handle == 0 || SessionNative.Tavrix_LocalPort(handle) < 0; }
        }

        /// <summary>The server's result, 1 (new) or 2 (known). `timeLimitMs`
        /// 0 takes the session's default (WaitMs * Sends; with DoubleWaits
        /// the sum of the doubling waits).</summary>
        public int Register(int registration, int timeLimitMs = 0)
        {
            Arguments.Range("registration", registration, 0, 255);
            CheckLimit(timeLimitMs);
            try
            {
                return Checked("Tavrix_Register", SessionNative.Tavrix_Register(handle, registration, timeLimitMs));
            }
            finally
            {
                PlaceFreed();
            }
        }

        /// <summary>`length` bytes (0 to 7992) read at `address` of `area`.</summary>
        public byte[] Read(int area, uint address, int length, int timeLimitMs = 0)
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            CheckLimit(timeLimitMs);
            byte[] destination = new byte[Math.Max(length, 1)];
            try
            {
                int result = Checked("Tavrix_Read",
                    SessionNative.Tavrix_Read(handle, area, address, length, destination, timeLimitMs));
                return Arguments.Head(destination, result);
            }
            finally
            {
                PlaceFreed();
            }
        }

        /// <summary>Writes `data` (at most 7992 bytes); the server's status
        /// byte, 0 to 255.</summary>
        public int Write(int area, uint address, byte[] data, int timeLimitMs = 0)
        {
            Arguments.Range("area", area, 0, 255);
            byte[] buffer = Arguments.Block("data", data, MaxBlock);
            CheckLimit(timeLimitMs);
            try
            {
                return Checked("Tavrix_Write",
                    SessionNative.Tavrix_Write(handle, area, address, data.Length, buffer, timeLimitMs));
            }
            finally
            {
                PlaceFreed();
            }
        }

        /// <summary>Sends one data message of at most 7997 bytes, once.</summary>
        public void Send(byte[] data)
        {
            byte[] buffer = Arguments.Block("data", data, MaxData);
            Checked("Tavrix_Send", SessionNative.Tavrix_Send(handle, buffer, data.Length));
        }

        /// <summary>The oldest pushed message, or null when none came within
        /// `waitMs` (0: none waits now).</summary>
        public SessionMessage Receive(int waitMs = 0)
        {
            Arguments.Range("waitMs", waitMs, 0, int.MaxValue);
            byte[] buffer = new byte[MaxData];
            int result;
            SessionMessage message = Take(handle, buffer, waitMs, out result);
            if (message != null || result == SessionResult.NothingWaiting || (result == SessionResult.Timeout && waitMs > 0))
                return message;
            throw Failure("Tavrix_Receive", result);
        }

        /// <summary>The oldest pushed message into `buffer` (7997 bytes), or
        /// null with the library's result.</summary>
        static SessionMessage Take(int session, byte[] buffer, int waitMs, out int result)
        {
            var record = new TavrixPushed { Size = Marshal.SizeOf(typeof(TavrixPushed)) };
            result = SessionNative.Tavrix_Receive(session, ref record, buffer, buffer.Length, waitMs);
            if (result < 0)
                return null;
            return new SessionMessage((PushedKind)record.Kind, record.Area, record.Address,
                Arguments.Head(buffer, result), record.Dropped);
        }

        /// <summary>The link as the session has heard it; marks its change
        /// seen (the wait handle stays signalled until then).</summary>
        public SessionLink Link()
        {
            // The round trips stay unmeasured where a library fills less.
            var record = new TavrixLink
            {
                Size = Marshal.SizeOf(typeof(TavrixLink)),
                RoundTripUs = -1,
                SmoothedRoundTripUs = -1,
                LeastRoundTripUs = -1,
            };
            Checked("Tavrix_Link", SessionNative.Tavrix_Link(handle, ref record));
            return new SessionLink
            {
                State = (LinkState)record.State,
                MsSinceHeard = record.MsSinceHeard >= 0 ? record.MsSinceHeard : (int?)null,
                TimeoutsInARow = record.TimeoutsInARow,
                Dropped = record.Dropped,
                Refused = record.Refused,
                Unmatched = record.Unmatched,
                Sent = record.Sent,
                Resent = record.Resent,
                AnsweredFirst = record.AnsweredFirst,
                AnsweredAfterResend = record.AnsweredAfterResend,
                TimedOut = record.TimedOut,
                RoundTripUs = Measured(record.RoundTripUs),
                SmoothedRoundTripUs = Measured(record.SmoothedRoundTripUs),
                LeastRoundTripUs = Measured(record.LeastRoundTripUs),
            };
        }

        static int? Measured(int microseconds)
        {
            return microseconds >= 0 ? microseconds : (int?)null;
        }

        /// <summary>Signalled while a pushed message waits, a link change is
        /// unseen or a started request's completion waits: a file descriptor
        /// on Linux, an event HANDLE on Windows (never reset or close it).
        /// Valid until Close.</summary>
        public IntPtr WaitHandle
        {
            get
            {
                IntPtr value;
                Checked("Tavrix_WaitHandle", SessionNative.Tavrix_WaitHandle(handle, out value));
                return value;
            }
        }

        /// <summary>Closes the session: calls waiting in it, in any thread,
        /// end with ClosedException at once, and so does every task of it
        /// not yet done (a request cancelled but not yet ended with
        /// OperationCanceledException); queued messages are lost. Closing
        /// again does nothing.</summary>
        public void Close()
        {
            int closing = Interlocked.Exchange(ref handle, 0);
            if (closing == 0)
                return;
            SessionNative.Tavrix_Close(closing);
            Forget(closing);
            // The library hands over nothing more and touches no buffer now.
            var endings = new List<Action>();
            Timer stopped;
            lock (gate)
            {
                EndEverything(endings);
                stopped = TakeTimer();
            }
            if (stopped != null)
                stopped.Dispose();
            ForgetCallback();
            Hand(endings);
        }

        public void Dispose()
        {
            Close();
        }
    }
}
