// tavrix for .NET: the calls of both builds, and a small safe client over each.
//
// Add this one file to the host project. On Windows the DLL is 32-bit and
// every call is stdcall: build the host for x86 (a 64-bit process cannot load
// it). Both builds are named tavrix.dll; a process uses one of them.
//
//   var client = new Tavrix.ThreadedClient();      // or new Tavrix.DirectClient()
//   client.Connect("127.0.0.1", 9100);
//   client.Register(1);                            // 1 or 2
//   client.Write(0, 0x100, data);                  // the server's status byte
//   byte[] block = client.Read(0, 0x100, 16);
//   client.Close();                                // threaded build only
//
// Loading: DllImport looks for tavrix.dll beside the program (Windows) or for
// libtavrix.so beside it and on the loader's path (Mono elsewhere). To name
// the file, call Library.Preload(path) before the first call (Windows), or
// map the name in the program's .config file (Mono):
//   <configuration><dllmap dll="tavrix.dll" target="/opt/tavrix/lib/libtavrix.so.1"/></configuration>
using System;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using System.Threading;

namespace Tavrix
{
    /// <summary>The threaded build's calls as exported. Every 32-bit value is
    /// an int; buffers are byte arrays passed by their first byte.</summary>
    public static class ThreadedNative
    {
        public const string Library = "tavrix.dll";

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Connect(string address, int peerPort, int localPort);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_TransData(byte[] data, int length);

        /// <summary>destination: at least 7999 bytes.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Receive(byte[] destination);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern void Mem_Close();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Reg(int registration);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Read(int area, int address, int length, byte[] destination);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Write(int area, byte[] source, int address, int length);
    }

    /// <summary>The direct build's calls as exported. No Mem_Close; its
    /// Mem_Receive also hands over the area and address. The host makes one
    /// call at a time.</summary>
    public static class DirectNative
    {
        public const string Library = "tavrix.dll";

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Connect(string address, int peerPort, int localPort);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_TransData(byte[] data, int length);

        /// <summary>destination: at least 7997 bytes. area and address are
        /// written only when a message was taken.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Receive(ref byte area, ref uint address, byte[] destination);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Reg(int registration);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Read(int area, int address, int length, byte[] destination);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Write(int area, byte[] source, int address, int length);
    }

    /// <summary>Choosing the file before the first call.</summary>
    public static class Library
    {
        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true, ExactSpelling = true)]
        static extern IntPtr LoadLibraryW(string path);

        [DllImport("kernel32.dll", CharSet = CharSet.Ansi, ExactSpelling = true)]
        static extern IntPtr GetProcAddress(IntPtr module, string name);

        static bool Windows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        static void CheckProcess()
        {
            if (IntPtr.Size != 4)
                throw new BadImageFormatException(
                    "tavrix.dll is 32-bit and this process 64-bit: build the host for x86, not AnyCPU or x64");
        }

        /// <summary>Windows: loads the tavrix.dll at `path` (the file or its
        /// folder), so that every later call goes to it. Call it once, before
        /// the first call. Elsewhere use a dllmap (see the top of this
        /// file).</summary>
        public static void Preload(string path)
        {
            if (!Windows)
                throw new PlatformNotSupportedException(
                    "Preload is for Windows; with Mono map tavrix.dll to the file in the program's .config");
            CheckProcess();
            if (System.IO.Directory.Exists(path))
                path = System.IO.Path.Combine(path, "tavrix.dll");
            if (LoadLibraryW(path) == IntPtr.Zero)
                throw new DllNotFoundException(path + ": error " + Marshal.GetLastWin32Error());
        }

        /// <summary>Windows: true when the tavrix.dll this process uses is the
        /// threaded build (it alone exports Mem_Close), false for the direct
        /// build; null elsewhere, where it cannot be told before a call.</summary>
        public static bool? IsThreaded()
        {
            if (!Windows)
                return null;
            CheckProcess();
            IntPtr module = LoadLibraryW("tavrix.dll");
            if (module == IntPtr.Zero)
                throw new DllNotFoundException("tavrix.dll: error " + Marshal.GetLastWin32Error());
            return GetProcAddress(module, "Mem_Close") != IntPtr.Zero;
        }
    }

    public class TavrixException : Exception
    {
        public TavrixException(string message) : base(message) { }
    }

    /// <summary>-1 from a registration, read or write: no (acceptable) answer
    /// in time.</summary>
    public class NoAnswerException : TavrixException
    {
        public NoAnswerException(string message) : base(message) { }
    }

    /// <summary>0 where 0 is a refusal: a request of the same kind is in
    /// progress. Nothing was sent.</summary>
    public class RefusedException : TavrixException
    {
        public RefusedException(string message) : base(message) { }
    }

    /// <summary>-1 from Mem_Connect: no endpoint on the local port (or, threaded
    /// build, no receiver thread).</summary>
    public class ConnectFailedException : TavrixException
    {
        public ConnectFailedException(string message) : base(message) { }
    }

    /// <summary>-1 from Mem_TransData: the send failed.</summary>
    public class SendFailedException : TavrixException
    {
        public SendFailedException(string message) : base(message) { }
    }

    /// <summary>A message the server pushed, as the direct build hands it
    /// over: a write's area, address and data, or a data message's data with
    /// area 0 and address 0.</summary>
    public sealed class PushedMessage
    {
        public readonly byte Area;
        public readonly uint Address;
        public readonly byte[] Data;

        public PushedMessage(byte area, uint address, byte[] data)
        {
            Area = area;
            Address = address;
            Data = data;
        }

        public override string ToString()
        {
            return string.Format("area {0}, address 0x{1:X8}, {2} bytes", Area, Address, Data.Length);
        }
    }

    /// <summary>What both clients check before a call: nothing the library
    /// would refuse for its arguments reaches it.</summary>
    public abstract class Client
    {
        public const int MaxBlock = 7992;

        static readonly Regex DottedQuad = new Regex(@"^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$");

        protected static void CheckRange(string name, long value, long low, long high)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(name, value, string.Format("{0} to {1}", low, high));
        }

        protected static void CheckAddressText(string address)
        {
            Match match = address == null ? null : DottedQuad.Match(address);
            if (match == null || !match.Success)
                throw new ArgumentException("dotted-quad IPv4 text, such as 192.0.2.17", "address");
            for (int field = 1; field <= 4; field++)
                if (int.Parse(match.Groups[field].Value) > 255)
                    throw new ArgumentException("each field 0 to 255", "address");
        }

        protected static void CheckConnect(string address, int port, int localPort)
        {
            CheckAddressText(address);
            CheckRange("port", port, 0, 65535);
            CheckRange("localPort", localPort, 0, 65535);
        }

        // A buffer of at least one byte, so that a length of 0 still passes a
        // non-null pointer.
        protected static byte[] Block(string name, byte[] data, int limit)
        {
            if (data == null)
                throw new ArgumentNullException(name);
            if (data.Length > limit)
                throw new ArgumentOutOfRangeException(name, data.Length, string.Format("at most {0} bytes", limit));
            return data.Length > 0 ? data : new byte[1];
        }

        protected static void CheckBlock(int area, int length)
        {
            CheckRange("area", area, 0, 255);
            CheckRange("length", length, 0, MaxBlock);
        }

        protected static byte[] Head(byte[] buffer, int count)
        {
            byte[] head = new byte[count];
            Array.Copy(buffer, head, count);
            return head;
        }
    }

    /// <summary>The threaded build. Any thread may call. One request of each
    /// kind (registration, read, write) runs at a time: a second of the same
    /// kind raises RefusedException at once, as the library refuses it.</summary>
    public sealed class ThreadedClient : Client, IDisposable
    {
        public const int MaxData = 7996;
        public const int ReceiveBytes = 7999;

        readonly object registering = new object();
        readonly object reading = new object();
        readonly object writing = new object();

        public ThreadedClient()
        {
            if (Library.IsThreaded() == false)
                throw new DllNotFoundException("the tavrix.dll found is the direct build");
        }

        static void Claim(object kind, string what)
        {
            if (!Monitor.TryEnter(kind))
                throw new RefusedException("a " + what + " is already in progress");
        }

        /// <summary>Opens the endpoint on localPort (0: the system chooses),
        /// sets the server and starts the receiver thread.</summary>
        public void Connect(string address, int port, int localPort = 0)
        {
            CheckConnect(address, port, localPort);
            if (ThreadedNative.Mem_Connect(address, port, localPort) != 1)
                throw new ConnectFailedException("no endpoint on local port " + localPort);
        }

        /// <summary>Sends one data message of at most 7996 bytes.</summary>
        public void Send(byte[] data)
        {
            byte[] buffer = Block("data", data, MaxData);
            int result = ThreadedNative.Mem_TransData(buffer, data.Length);
            if (result == -1)
                throw new SendFailedException("data message not sent");
            if (result == 0)
                throw new RefusedException("data message refused");
        }

        /// <summary>The server's result, 1 (new) or 2 (known).</summary>
        public int Register(int registration)
        {
            CheckRange("registration", registration, 0, 255);
            Claim(registering, "registration");
            int result;
            try { result = ThreadedNative.Mem_Reg(registration); }
            finally { Monitor.Exit(registering); }
            if (result == -1)
                throw new NoAnswerException("no registration answer after three sends");
            if (result == 0)
                throw new RefusedException("a registration is already in progress");
            return result;
        }

        /// <summary>`length` bytes (0 to 7992) read at `address` of `area`.</summary>
        public byte[] Read(int area, uint address, int length)
        {
            CheckBlock(area, length);
            byte[] destination = new byte[Math.Max(length, 1)];
            Claim(reading, "read");
            int result;
            try { result = ThreadedNative.Mem_Read(area, unchecked((int)address), length, destination); }
            finally { Monitor.Exit(reading); }
            if (result == -1)
                throw new NoAnswerException("no read answer after three sends");
            if (result == 0 && length > 0)
                throw new RefusedException("a read is already in progress");
            return Head(destination, result);
        }

        /// <summary>Writes `data` (at most 7992 bytes); returns the server's
        /// status byte, 0 to 255 (0 is a status, not an error).</summary>
        public int Write(int area, uint address, byte[] data)
        {
            CheckRange("area", area, 0, 255);
            byte[] source = Block("data", data, MaxBlock);
            Claim(writing, "write");
            int result;
            try { result = ThreadedNative.Mem_Write(area, source, unchecked((int)address), data.Length); }
            finally { Monitor.Exit(writing); }
            if (result == -1)
                throw new NoAnswerException("no write answer after three sends");
            return result;
        }

        /// <summary>The oldest waiting pushed message as the library hands it
        /// over, without its type byte: a write's area, address (4 bytes) and
        /// length (2 bytes, both little-endian), then its data; or a data
        /// message's length (2 bytes), then its data. Null when none waits.</summary>
        public byte[] Receive()
        {
            byte[] destination = new byte[ReceiveBytes];
            int count = ThreadedNative.Mem_Receive(destination);
            return count > 0 ? Head(destination, count) : null;
        }

        /// <summary>Stops the receiver thread and closes the endpoint. Call it
        /// before the program ends.</summary>
        public void Close()
        {
            ThreadedNative.Mem_Close();
        }

        public void Dispose()
        {
            Close();
        }
    }

    /// <summary>The direct build. Each call runs on the caller's thread, and
    /// registrations, reads and writes wait up to about one second for the
    /// first datagram. The library's state is unguarded, so this client lets
    /// one call in at a time; others wait their turn.</summary>
    public sealed class DirectClient : Client
    {
        public const int MaxData = 7997;
        public const int ReceiveBytes = 7997;

        // One lock for every instance: the library's state is process-wide.
        static readonly object OneAtATime = new object();

        public DirectClient()
        {
            if (Library.IsThreaded() == true)
                throw new DllNotFoundException("the tavrix.dll found is the threaded build");
        }

        public void Connect(string address, int port, int localPort = 0)
        {
            CheckConnect(address, port, localPort);
            int result;
            lock (OneAtATime) result = DirectNative.Mem_Connect(address, port, localPort);
            if (result != 1)
                throw new ConnectFailedException("no endpoint on local port " + localPort);
        }

        /// <summary>Sends one data message of at most 7997 bytes.</summary>
        public void Send(byte[] data)
        {
            byte[] buffer = Block("data", data, MaxData);
            int result;
            lock (OneAtATime) result = DirectNative.Mem_TransData(buffer, data.Length);
            if (result == -1)
                throw new SendFailedException("data message not sent");
            if (result == 0)
                throw new RefusedException("data message refused");
        }

        /// <summary>1 or 2; NoAnswerException for no answer or any other.</summary>
        public int Register(int registration)
        {
            CheckRange("registration", registration, 0, 255);
            int result;
            lock (OneAtATime) result = DirectNative.Mem_Reg(registration);
            if (result == -1)
                throw new NoAnswerException("no registration answer of 1 or 2");
            return result;
        }

        /// <summary>The data of the first datagram that arrives: as many bytes
        /// as its answer states, at most `length`.</summary>
        public byte[] Read(int area, uint address, int length)
        {
            CheckBlock(area, length);
            byte[] destination = new byte[Math.Max(length, 1)];
            int result;
            lock (OneAtATime) result = DirectNative.Mem_Read(area, unchecked((int)address), length, destination);
            if (result == -1)
                throw new NoAnswerException("no read answer within about one second");
            return Head(destination, Math.Min(result, length));
        }

        /// <summary>The status byte of the first datagram that arrives, 0 to 255.</summary>
        public int Write(int area, uint address, byte[] data)
        {
            CheckRange("area", area, 0, 255);
            byte[] source = Block("data", data, MaxBlock);
            int result;
            lock (OneAtATime) result = DirectNative.Mem_Write(area, source, unchecked((int)address), data.Length);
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
            return count > 0 ? new PushedMessage(area, address, Head(destination, count)) : null;
        }
    }
}
