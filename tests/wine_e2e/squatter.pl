#!/usr/bin/perl
# A squatter for the relay's tests: another account that listens on the
# port of a stale key file. It answers nothing and prints, for every
# connection, how many bytes it received and the bytes in hex.
# usage: squatter.pl PORT KEY_FILE (it also tries to read KEY_FILE)
use strict;
use warnings;
use IO::Socket::INET;

my ($port, $key_file) = @ARGV;
$| = 1;
my $listener = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => $port, Listen => 8, ReuseAddr => 1)
  or die "squatter: cannot listen on 127.0.0.1:$port: $!\n";
print open(my $key, '<', $key_file) ? "key file read\n" : "key file unreadable\n";
print "listening\n";
while (my $connection = $listener->accept) {
  my ($all, $buffer) = ('', '');
  $all .= $buffer while sysread($connection, $buffer, 65536);
  print "connection ", length($all), " ", unpack('H*', $all), "\n";
  close $connection;
}
