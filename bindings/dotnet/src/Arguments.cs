// The argument checks every client makes before a call, so that nothing the
// library would refuse for its arguments reaches it.
using System;
using System.Text.RegularExpressions;

namespace Tavrix
{
    /// <summary>Each check throws ArgumentException (or
    /// ArgumentOutOfRangeException, ArgumentNullException) naming the
    /// argument.</summary>
    internal static class Arguments
    {
        static readonly Regex DottedQuad = new Regex(@"^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$");

        public static void Range(string name, long value, long low, long high)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(name, value, string.Format("{0} to {1}", low, high));
        }

        public static void AddressText(string address)
        {
            Match match = address == null ? null : DottedQuad.Match(address);
            if (match == null || !match.Success)
                throw new ArgumentException("dotted-quad IPv4 text, such as 192.0.2.17", "address");
            for (int field = 1; field <= 4; field++)
                if (int.Parse(match.Groups[field].Value) > 255)
                    throw new ArgumentException("each field 0 to 255", "address");
        }

        // A session's server: a dotted quad, an IPv6 literal or a host name,
        // which the library resolves as it opens; 1 to 255 printable ASCII
        // characters.
        public static void ServerText(string address)
        {
            if (address == null || address.Length == 0 || address.Length > 255)
                throw new ArgumentException("an address or host name of 1 to 255 characters", "address");
            foreach (char c in address)
                if (c <= ' ' || c >= (char)0x7f)
                    throw new ArgumentException("an address or host name with no spaces, such as 192.0.2.17, ::1 or plc7.local", "address");
        }

        public static void SessionPorts(string address, int port, int localPort)
        {
            ServerText(address);
            Range("port", port, 1, 65535);
            Range("localPort", localPort, 0, 65535);
        }

        public static void Ports(string address, int port, int lowestPort, int localPort)
        {
            AddressText(address);
            Range("port", port, lowestPort, 65535);
            Range("localPort", localPort, 0, 65535);
        }

        /// <summary>`data` itself, or a buffer of one byte when it is empty,
        /// so that a length of 0 still passes a pointer that is not
        /// null.</summary>
        public static byte[] Block(string name, byte[] data, int limit)
        {
            if (data == null)
                throw new ArgumentNullException(name);
            if (data.Length > limit)
                throw new ArgumentOutOfRangeException(name, data.Length, string.Format("at most {0} bytes", limit));
            return data.Length > 0 ? data : new byte[1];
        }

        public static void AreaAndLength(int area, int length, int maxBlock)
        {
            Range("area", area, 0, 255);
            Range("length", length, 0, maxBlock);
        }

        /// <summary>The first `count` bytes of `buffer`, as a new array.</summary>
        public static byte[] Head(byte[] buffer, int count)
        {
            byte[] head = new byte[count];
            Array.Copy(buffer, head, count);
            return head;
        }
    }
}
