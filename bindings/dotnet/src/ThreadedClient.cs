// The client of the threaded build.
using System;
using System.Threading.Tasks;

namespace Tavrix
{
    /// <summary>The threaded build. Any thread may call. Requests of different
    /// kinds (registration, read, write) run at once; a second request of a
    /// kind in progress waits for the first to end, whichever thread or
    /// client it comes from, as the library takes one of each kind at a time
    /// for the whole process. The ...Async methods queue the call and return
    /// at once; it runs on the thread pool.</summary>
    public sealed class ThreadedClient : Client, IDisposable
    {
        public const int MaxData = 7996;
        public const int ReceiveBytes = 7999;

        // Process-wide, as the library's state is.
        static readonly object Registering = new object();
        static readonly object Reading = new object();
        static readonly object Writing = new object();
        static readonly CallQueue RegisterQueue = new CallQueue();
        static readonly CallQueue ReadQueue = new CallQueue();
        static readonly CallQueue WriteQueue = new CallQueue();
        static readonly CallQueue OtherQueue = new CallQueue();
        static volatile bool connected;

        /// <summary>On Windows, finds and loads the threaded build's tavrix.dll
        /// (see Library) unless one is loaded already.</summary>
        public ThreadedClient()
        {
            Library.Require("threaded");
        }

        /// <summary>Windows: loads the threaded build's tavrix.dll from `path`
        /// (the file or its folder; Library.Load) first. Elsewhere
        /// PlatformNotSupportedException: Mono finds the library itself.</summary>
        public ThreadedClient(string path)
        {
            Library.Load("threaded", path);
        }

        /// <summary>True from a successful Connect until Close, for every
        /// ThreadedClient: the library's connection is the process's.</summary>
        public bool Connected
        {
            get { return connected; }
        }

        static void RequireConnection(string call)
        {
            if (!connected)
                throw NotConnected(call);
        }

        /// <summary>Opens the endpoint on localPort (0: the system chooses),
        /// sets the server and starts the receiver thread.</summary>
        public void Connect(string address, int port, int localPort = 0)
        {
            Arguments.Ports(address, port, 0, localPort);
            try
            {
                connected = ThreadedNative.Mem_Connect(address, port, localPort) == 1;
            }
            catch (DllNotFoundException e)
            {
                throw Library.NotFound("threaded", "Mem_Connect", e);
            }
            if (!connected)
                throw new ConnectFailedException("no endpoint on local port " + localPort);
        }

        /// <summary>Sends one data message of at most 7996 bytes.</summary>
        public void Send(byte[] data)
        {
            byte[] buffer = Arguments.Block("data", data, MaxData);
            RequireConnection("Send");
            int result = ThreadedNative.Mem_TransData(buffer, data.Length);
            if (result == -1)
                throw new SendFailedException("data message not sent");
            if (result == 0)
                throw new RefusedException("data message refused");
        }

        /// <summary>The server's result, 1 (new) or 2 (known).</summary>
        public int Register(int registration)
        {
            Arguments.Range("registration", registration, 0, 255);
            int result;
            lock (Registering)
            {
                RequireConnection("Register");
                result = ThreadedNative.Mem_Reg(registration);
            }
            if (result == -1)
                throw new NoAnswerException("no registration answer after three sends");
            if (result == 0)
                throw new RefusedException("the library was running a registration made outside this client");
            return result;
        }

        /// <summary>`length` bytes (0 to 7992) read at `address` of `area`.</summary>
        public byte[] Read(int area, uint address, int length)
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            byte[] destination = new byte[Math.Max(length, 1)];
            int result;
            lock (Reading)
            {
                RequireConnection("Read");
                result = ThreadedNative.Mem_Read(area, unchecked((int)address), length, destination);
            }
            if (result == -1)
                throw new NoAnswerException("no read answer after three sends");
            if (result == 0 && length > 0)
                throw new RefusedException("the library was running a read made outside this client");
            return Arguments.Head(destination, result);
        }

        /// <summary>Writes `data` (at most 7992 bytes); returns the server's
        /// status byte, 0 to 255 (0 is a status, not an error).</summary>
        public int Write(int area, uint address, byte[] data)
        {
            Arguments.Range("area", area, 0, 255);
            byte[] source = Arguments.Block("data", data, MaxBlock);
            int result;
            lock (Writing)
            {
                RequireConnection("Write");
                result = ThreadedNative.Mem_Write(area, source, unchecked((int)address), data.Length);
            }
            if (result == -1)
                throw new NoAnswerException("no write answer after three sends");
            return result;
        }

        /// <summary>The oldest waiting pushed message (Data only, see
        /// PushedMessage), or null when none waits. Messages that arrived
        /// before Close can still be taken after it.</summary>
        public PushedMessage Receive()
        {
            byte[] destination = new byte[ReceiveBytes];
            int count = ThreadedNative.Mem_Receive(destination);
            return count > 0 ? new PushedMessage(Arguments.Head(destination, count), null, null) : null;
        }

        /// <summary>Register on the thread pool, after the registrations
        /// queued before it.</summary>
        public Task<int> RegisterAsync(int registration)
        {
            Arguments.Range("registration", registration, 0, 255);
            return Queued(RegisterQueue, connected, "RegisterAsync", () => Register(registration));
        }

        /// <summary>Read on the thread pool, after the reads queued before it.</summary>
        public Task<byte[]> ReadAsync(int area, uint address, int length)
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            return Queued(ReadQueue, connected, "ReadAsync", () => Read(area, address, length));
        }

        /// <summary>Write on the thread pool, after the writes queued before
        /// it. `data` is copied when the call is made.</summary>
        public Task<int> WriteAsync(int area, uint address, byte[] data)
        {
            Arguments.Range("area", area, 0, 255);
            Arguments.Block("data", data, MaxBlock);
            byte[] copy = (byte[])data.Clone();
            return Queued(WriteQueue, connected, "WriteAsync", () => Write(area, address, copy));
        }

        /// <summary>Send on the thread pool. `data` is copied when the call is
        /// made.</summary>
        public Task SendAsync(byte[] data)
        {
            Arguments.Block("data", data, MaxData);
            byte[] copy = (byte[])data.Clone();
            return Queued(OtherQueue, connected, "SendAsync", () => { Send(copy); return true; });
        }

        /// <summary>The next pushed message, as soon as one waits.</summary>
        public Task<PushedMessage> ReceiveAsync(CancellationToken cancellation = default(CancellationToken))
        {
            return Polled(OtherQueue, Receive, () => connected, cancellation);
        }

        /// <summary>Stops the receiver thread and closes the endpoint; later
        /// calls throw NotConnectedException until the next Connect. Call it
        /// (or Dispose) before the program ends. Where the library cannot be
        /// loaded nothing is open, and Close does nothing: the error the host
        /// sees stays the first call's (a Connect in a using block's
        /// Dispose).</summary>
        public void Close()
        {
            connected = false;
            try
            {
                ThreadedNative.Mem_Close();
            }
            catch (DllNotFoundException)
            {
            }
        }

        public void Dispose()
        {
            Close();
        }
    }
}
