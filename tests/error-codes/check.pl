#!/usr/bin/perl
# The error codes live in src/base/ErrorCodes.h alone. This check reads every
# C/C++ source file under the given folder (and every folder below it) except
# base/ErrorCodes.h, with its comments removed, and reports each numeric
# literal that stands where a reply or log code goes:
#   1. the third argument of a call whose first argument is a log type, as in
#      VLogRecord(LOG_ERROR, text, 802, ...), a reporter's
#      Report(LOG_ERROR, text, 2) or a thread's Log(LOG_INFORMATION, text, 0);
#   2. the first argument of Refuse, VCommandError and VStoreResult (the code
#      a reply sends);
#   3. the first argument of a code's text look-up: GetErrorText,
#      GetErrorTextForLanguage, ErrorText.
# Such a code is named in ErrorCodes.h (ERR_NO_CODE for 0) and used by name.
# A call may spread over several lines; an argument may hold calls and texts
# with commas of their own.
#
# Usage: perl check.pl <folder>   (exit status 1 when anything is reported)
use strict;
use warnings;

my $root = shift or die "usage: check.pl <folder>\n";
$root =~ s{/+$}{};

my @files;
sub walk {
  my ($dir) = @_;
  opendir(my $dh, $dir) or die "cannot read $dir: $!\n";
  for my $name (sort readdir $dh) {
    next if $name eq '.' || $name eq '..';
    my $path = "$dir/$name";
    if (-d $path) { walk($path); }
    elsif ($name =~ /\.(?:h|hh|hpp|c|cc|cpp|cxx|inc|ipp)$/) { push @files, $path; }
  }
  closedir $dh;
}
walk($root);

my $str = qr/"(?:[^"\\\n]|\\.)*"/;
my $chr = qr/'(?:[^'\\\n]|\\.)*'/;
# One argument: texts, characters, bracketed groups (with their commas) and
# anything but a comma or a bracket.
my $group;
$group = qr/\((?:$str|$chr|[^()"']|(??{$group}))*\)/;
my $arg = qr/(?:$str|$chr|$group|[^,;()"'])*/;
my $number = qr/[-+]?\s*(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*\b/;

my @rules = (
  qr/\b\w+\s*\(\s*LOG_[A-Z_]+\s*,$arg,\s*($number)/,
  qr/\b(?:Refuse|VCommandError|VStoreResult)\s*\(\s*($number)/,
  qr/\b(?:GetErrorText|GetErrorTextForLanguage|ErrorText)\s*\(\s*($number)/,
);

my $found = 0;
for my $file (@files) {
  next if $file eq "$root/base/ErrorCodes.h";
  open(my $fh, '<', $file) or die "cannot read $file: $!\n";
  local $/;
  my $text = <$fh>;
  close $fh;
  # Comments go (their line breaks stay, so line numbers still hold), and
  # so do the insides of texts and characters: what they spell is no call.
  $text =~ s{($str)|($chr)|//[^\n]*|/\*(.*?)\*/}{
    defined $1 ? '""' : defined $2 ? "' '" : defined $3 ? ("\n" x ($3 =~ tr/\n//)) : ''
  }gse;
  my @lines;
  for my $rule (@rules) {
    while ($text =~ /$rule/g) {
      my $line = 1 + (substr($text, 0, $-[0]) =~ tr/\n//);
      (my $shown = substr($text, $-[0], $+[0] - $-[0])) =~ s/\s+/ /g;
      push @lines, [$line, "$file:$line: $shown\n"];
    }
  }
  print map { $_->[1] } sort { $a->[0] <=> $b->[0] } @lines;
  $found += @lines;
}
if ($found) {
  print "$found numeric reply or log code(s) outside base/ErrorCodes.h: name them there and use the name\n";
  exit 1;
}
print "no numeric reply or log code outside base/ErrorCodes.h (" . scalar(@files) . " files read)\n";
exit 0;
