// The threaded build's calls, exactly as tavrix.dll exports them.
using System.Runtime.InteropServices;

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
}
