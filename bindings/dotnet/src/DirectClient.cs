// The client of the direct build.
using System;
using System.Threading.Tasks;

namespace Tavrix
{
    /// <summary>The direct build. Each call runs on the caller's thread, and
    /// registrations, reads and writes wait up to about one second for the
    /// first datagram. The library's state is unguarded, so the direct
    /// clients let one call in at a time, for the whole process; others wait
    /// their turn. The ...Async methods queue the call and return at once; it
    /// runs on the thread pool.</summary>
    public sealed class DirectClient : Client, IDisposable
    {
        public const int MaxData = 7997;
        public const int ReceiveBytes = 7997;

        // One lock and one queue for every instance: the library's state is
        // process-wide.
        static readonly object OneAtATime = new object();
        static readonly CallQueue Calls = new CallQueue();
        static volatile bool connected;

        /// <summary>On Windows, finds and loads the direct build's tavrix.dll
        /// (see Library) unless one is loaded already.</summary>
        public DirectClient()
        {
            Library.Require("direct");
        }

        /// <summary>Windows: loads the direct build's tavrix.dll from `path`
        /// (the file or its folder; Library.Load) first. Elsewhere
        /// PlatformNotSupportedException: Mono finds the library itself.</summary>
        public DirectClient(string path)
        {
            Library.Load("direct", path);
        }

        /// <summary>True from a successful Connect until Close, for every
        /// DirectClient.</summary>
        public bool Connected
        {
            get { return connected; }
        }

        static void RequireConnection(string call)
        {
            if (!connected)
                throw NotConnected(call);
        }

        public void Connect(string address, int port, int localPort = 0)
        {
            Arguments.Ports(address, port, 0, localPort);
            lock (OneAtATime)
            {
                try
                {
                    connected = DirectNative.Mem_Connect(address, port, localPort) == 1;
                }
                catch (DllNotFoundException e)
                {
                    throw Library.NotFound("direct", "Mem_Connect", e);
                }
            }
            if (!connected)
                throw new ConnectFailedException("no endpoint on local port " + localPort);
        }

        /// <summary>Sends one data message of at most 7997 bytes.</summary>
        public void Send(byte[] data)
        {
            byte[] buffer = Arguments.Block("data", data, MaxData);
            int result;
            lock (OneAtATime)
            {
                RequireConnection("Send");
                result = DirectNative.Mem_TransData(buffer, data.Length);
            }
            if (result == -1)
                throw new SendFailedException("data message not sent");
            if (result == 0)
                throw new RefusedException("data message refused");
        }

        /// <summary>1 or 2; NoAnswerException for no answer or any other.</summary>
        public int Register(int registration)
        {
            Arguments.Range("registration", registration, 0, 255);
            int result;
            lock (OneAtATime)
            {
                RequireConnection("Register");
                result = DirectNative.Mem_Reg(registration);
            }
            if (result == -1)
                throw new NoAnswerException("no registration answer of 1 or 2 within about one second");
            return result;
        }

        /// <summary>The data of the first datagram that arrives: as many bytes
        /// as its answer states, at most `length`.</summary>
        public byte[] Read(int area, uint address, int length)
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            byte[] destination = new byte[Math.Max(length, 1)];
            int result;
            lock (OneAtATime)
            {
                RequireConnection("Read");
                result = DirectNative.Mem_Read(area, unchecked((int)address), length, destination);
            }
            if (result == -1)
                throw new NoAnswerException("no read answer within about one second");
            return Arguments.Head(destination, Math.Min(result, length));
        }

        /// <summary>The status byte of the first datagram that arrives, 0 to 255.</summary>
        public int Write(int area, uint address, byte[] data)
        {
            Arguments.Range("area", area, 0, 255);
            byte[] source = Arguments.Block("data", data, MaxBlock);
            int result;
            lock (OneAtATime)
            {
                RequireConnection("Write");
                result = DirectNative.Mem_Write(area, source, unchecked((int)address), data.Length);
            }
            if (result == -1)
                throw new NoAnswerException("no write answer within about one second");
            return result;
        }

        /// <summary>One look for a pushed message, without waiting: null when
        /// none was taken (also for one without data, which the library
        /// reports as 0 bytes).</summary>
        public PushedMessage Receive()
        {
            byte area = 0;
            uint address = 0;
            byte[] destination = new byte[ReceiveBytes];
            int count;
            lock (OneAtATime) count = DirectNative.Mem_Receive(ref area, ref address, destination);
            return count > 0 ? new PushedMessage(Arguments.Head(destination, count), area, address) : null;
        }

        public Task<int> RegisterAsync(int registration)
        {
            Arguments.Range("registration", registration, 0, 255);
            return Queued(Calls, connected, "RegisterAsync", () => Register(registration));
        }

        public Task<byte[]> ReadAsync(int area, uint address, int length)
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            return Queued(Calls, connected, "ReadAsync", () => Read(area, address, length));
        }

        /// <summary>`data` is copied when the call is made.</summary>
        public Task<int> WriteAsync(int area, uint address, byte[] data)
        {
            Arguments.Range("area", area, 0, 255);
            Arguments.Block("data", data, MaxBlock);
            byte[] copy = (byte[])data.Clone();
            return Queued(Calls, connected, "WriteAsync", () => Write(area, address, copy));
        }

        /// <summary>`data` is copied when the call is made.</summary>
        public Task SendAsync(byte[] data)
        {
            Arguments.Block("data", data, MaxData);
            byte[] copy = (byte[])data.Clone();
            return Queued(Calls, connected, "SendAsync", () => { Send(copy); return true; });
        }

        /// <summary>The next pushed message, as soon as one is taken.</summary>
        public Task<PushedMessage> ReceiveAsync(CancellationToken cancellation = default(CancellationToken))
        {
            return Polled(Calls, Receive, () => connected, cancellation);
        }

        /// <summary>Ends the clients' connection: later calls throw
        /// NotConnectedException until the next Connect. The direct build has
        /// no call that closes its endpoint; it stays open until the next
        /// Connect or the process ends.</summary>
        public void Close()
        {
            lock (OneAtATime)
                connected = false;
        }

        public void Dispose()
        {
            Close();
        }
    }
}
