// A UDP socket on 127.0.0.1 speaking the messages by hand: a second client
// of the server, or a server that answers only when the test says so.
using System;
using System.Net;
using System.Net.Sockets;

sealed class RawPeer : IDisposable
{
    readonly UdpClient socket = new UdpClient(new IPEndPoint(IPAddress.Loopback, 0));
    IPEndPoint other;

    public RawPeer(int otherPort = 0)
    {
        socket.Client.ReceiveTimeout = 5000;
        if (otherPort != 0)
            other = new IPEndPoint(IPAddress.Loopback, otherPort);
    }

    public int Port
    {
        get { return ((IPEndPoint)socket.Client.LocalEndPoint).Port; }
    }

    public void Send(params byte[] datagram)
    {
        socket.Send(datagram, datagram.Length, other);
    }

    // The next datagram; its sender is where Send goes from then on.
    public byte[] Receive()
    {
        IPEndPoint from = null;
        byte[] datagram = socket.Receive(ref from);
        other = from;
        return datagram;
    }

    public byte[] Exchange(params byte[] datagram)
    {
        Send(datagram);
        return Receive();
    }

    // The answer to a read, write or registration request: the request's
    // header echoed, then `tail` (the data, the status or the result).
    public void Answer(byte[] request, params byte[] tail)
    {
        Send(Wire.AnswerTo(request, tail));
    }

    public void Dispose()
    {
        socket.Close();
    }
}
