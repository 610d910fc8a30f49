#!/usr/bin/perl
# The stations' lock on a log, taken from outside: one byte far past the end (0x7FFFFFFF00000000),
# a record lock as tarvik-cli takes it.
#   lock.pl hold FILE           takes it, prints "held", keeps it until killed
#   lock.pl probe FILE SECONDS  tries it every millisecond meanwhile; prints how often and how
#                               long it was found held: "held N times, longest X ms, mean Y ms"
use strict;
use warnings;
no warnings 'portable'; # the lock's 64-bit offset
use Fcntl qw(F_SETLK F_SETLKW F_WRLCK F_UNLCK SEEK_SET O_RDWR);
use Time::HiRes qw(time sleep);

my ($what, $file, $seconds) = @ARGV;
sysopen(my $fh, $file, O_RDWR) or die "$file: $!\n";
# struct flock on x86_64: type, whence, (pad), start, len, pid, (pad)
sub lock_of { pack('s s x4 q q l x4', $_[0], SEEK_SET, 0x7FFFFFFF00000000, 1, 0) }

if ($what eq 'hold') {
    fcntl($fh, F_SETLKW, lock_of(F_WRLCK)) or die "lock: $!\n";
    $| = 1;
    print "held\n";
    sleep 1 while 1;
}
my ($count, $longest, $sum, $since) = (0, 0, 0, undef);
my $end = time + $seconds;
while (time < $end) {
    if (fcntl($fh, F_SETLK, lock_of(F_WRLCK))) {
        fcntl($fh, F_SETLK, lock_of(F_UNLCK));
        if (defined $since) {
            my $held = (time - $since) * 1000;
            $count++;
            $sum += $held;
            $longest = $held if $held > $longest;
            undef $since;
        }
    } else {
        $since //= time;
    }
    sleep 0.001;
}
printf "held %d times, longest %.1f ms, mean %.1f ms\n", $count, $longest, $count ? $sum / $count : 0;
