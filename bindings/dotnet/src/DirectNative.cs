// The direct build's calls, exactly as tavrix.dll exports them.
using System.Runtime.InteropServices;

namespace Tavrix
{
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
}
