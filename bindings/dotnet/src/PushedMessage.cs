// A message the server pushed, as the legacy builds hand it over.
using System;

namespace Tavrix
{
    /// <summary>A message the server pushed. Direct build: a write's data with
    /// its area and address, or a data message's data with area 0 and address
    /// 0. Threaded build: the message as the library hands it over, without its
    /// type byte (a write's area, address (4 bytes) and length (2 bytes, both
    /// little-endian), then its data; or a data message's length (2 bytes),
    /// then its data), with no area or address: the library does not say which
    /// of the two it was.</summary>
    public sealed class PushedMessage
    {
        public readonly byte[] Data;
        public readonly byte? Area;
        public readonly uint? Address;

        public PushedMessage(byte[] data, byte? area, uint? address)
        {
            Data = data;
            Area = area;
            Address = address;
        }

        public override string ToString()
        {
            return Area.HasValue
                ? string.Format("area {0}, address 0x{1:X8}, {2} bytes", Area, Address, Data.Length)
                : string.Format("{0} bytes", Data.Length);
        }
    }
}
