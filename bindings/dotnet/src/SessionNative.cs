// The session build's calls, exactly as tavrix-session.dll exports them.
using System;
using System.Runtime.InteropServices;

namespace Tavrix
{
    /// <summary>The session build's calls as exported (tavrix_session.h).
    /// Every record passes by reference with its Size set; the callback and
    /// its context pass as IntPtr (Marshal.GetFunctionPointerForDelegate of a
    /// TavrixCallback, kept alive by the host); Tavrix_ResultText's constant
    /// text is read with Marshal.PtrToStringAnsi and never freed. The log
    /// passes as Tavrix_SetCallback's callback does (a TavrixLogCallback);
    /// its text is valid during the call only.</summary>
    public static class SessionNative
    {
        public const string Library = "tavrix-session.dll";

        /// <summary>TAVRIX_EVENT_ bits of the callback's `events`.</summary>
        public const int EventPushed = 1;
        public const int EventLink = 2;
        public const int EventCompleted = 4;

        /// <summary>TAVRIX_LOG_ levels, each including the ones before.</summary>
        public const int LogOff = 0;
        public const int LogWarning = 1;
        public const int LogInfo = 2;
        public const int LogDebug = 3;

        /// <summary>TAVRIX_LOG_ events: what a log line tells of.</summary>
        public const int LogOpened = 1;
        public const int LogClosed = 2;
        public const int LogLink = 3;
        public const int LogResent = 4;
        public const int LogRefused = 5;
        public const int LogDropped = 6;

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate void TavrixCallback(int session, int events, IntPtr context);

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate void TavrixLogCallback(int session, int level, int logEvent, IntPtr text, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Open(string address, int port, int localPort, ref TavrixOptions options);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Close(int session);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_LocalPort(int session);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Register(int session, int registration, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Read(int session, int area, uint address, int length, byte[] destination, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Write(int session, int area, uint address, int length, byte[] source, int timeLimitMs);

        // Started requests: the buffer passes as the address of memory that
        // stays put until the request's completion is taken (a pinned
        // GCHandle's AddrOfPinnedObject, say), never as a byte[], which is
        // pinned for the call only.
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_StartRegister(int session, int registration, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_StartRead(int session, int area, uint address, int length, IntPtr destination, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_StartWrite(int session, int area, uint address, int length, IntPtr source, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Cancel(int session, int request);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_TakeCompleted(int session, [Out] int[] requests, [Out] int[] results, int capacity, int waitMs);

        // Batches: the arrays are pinned for the call, which returns when
        // every entry has its result.
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_ReadBatch(int session, int count, int[] areas, uint[] addresses, int[] lengths,
            [Out] byte[] buffer, int bufferBytes, [Out] int[] results, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_WriteBatch(int session, int count, int[] areas, uint[] addresses, int[] lengths,
            byte[] buffer, int bufferBytes, [Out] int[] results, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Send(int session, byte[] data, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Receive(int session, ref TavrixPushed message, byte[] buffer, int capacity, int waitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_WaitHandle(int session, out IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_SetCallback(int session, IntPtr callback, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_SetLog(int session, int level, IntPtr log, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Link(int session, ref TavrixLink link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern IntPtr Tavrix_ResultText(int result);
    }
}
