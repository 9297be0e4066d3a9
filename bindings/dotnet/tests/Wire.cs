// What the tests send and the peers answer: text as bytes, pushed messages
// as the server sends them, a raw client registered with the server.
using System.Linq;
using System.Text;

static class Wire
{
    public static byte[] Ascii(string text)
    {
        return Encoding.ASCII.GetBytes(text);
    }

    public static byte[] Concat(params byte[][] parts)
    {
        return parts.SelectMany(part => part).ToArray();
    }

    // A raw client registered with the server, so that it sees what the
    // client under test sends and the client under test what it stores.
    public static RawPeer Registered(ReferenceServer server)
    {
        var raw = new RawPeer(server.Port);
        Check.Bytes(new byte[] { 7, 1 }, raw.Exchange(6, 1), "raw registration");
        return raw;
    }

    public static readonly byte[] PushedWrite = { 3, 2, 0x10, 1, 0, 0, 3, 0, (byte)'a', (byte)'b', (byte)'c' };
    public static readonly byte[] PushedData = { 5, 2, 0, (byte)'x', (byte)'y' };

    // The answer to a read, write or registration request: the request's
    // header echoed, then `tail` (the data, the status or the result).
    public static byte[] AnswerTo(byte[] request, byte[] tail)
    {
        byte[] head = request[0] == 6 ? new byte[] { 7 } : new byte[] { (byte)(request[0] + 1) }.Concat(request.Skip(1).Take(7)).ToArray();
        return head.Concat(tail).ToArray();
    }

    // The address a read or write request names (little-endian).
    public static uint AddressOf(byte[] request)
    {
        return (uint)(request[2] | request[3] << 8 | request[4] << 16 | request[5] << 24);
    }
}
