program basics;
{ The basics: constants, variables, arithmetic, strings, comments. }
const
  Greeting = 'Hello';
  Count = 3;
  Big = $7FFFFFFF;
var
  i, total: Integer;
  s: string;
  x: Double;
  b: Boolean;
  c: Char;
begin
  (* comment form two *)
  total := 0; // comment form three
  for i := 1 to Count do
    total := total + i * 2;
  WriteLn('total=', total);
  s := Greeting + ', ' + 'world' + '!';
  WriteLn(s, ' ', Length(s));
  WriteLn('It''s ', 'quoted');
  x := 7 / 2;
  WriteLn(x:0:2);
  WriteLn(7 div 2, ' ', 7 mod 2, ' ', -7 div 2, ' ', -7 mod 2);
  b := (total > 5) and not (total = 0);
  WriteLn(b, ' ', not b);
  c := s[1];
  WriteLn(c, Ord(c), Chr(66));
  WriteLn(Big, ' ', $FF, ' ', 1 shl 4, ' ', 256 shr 2, ' ', 5 xor 3, ' ', 6 and 3, ' ', 6 or 1);
  WriteLn('a'#13#10'b' = 'a' + #13 + #10 + 'b');
  WriteLn(Length(#13#10));
  WriteLn(2 + 3 * 4, ' ', (2 + 3) * 4, ' ', 10 - 2 - 3);
end.
