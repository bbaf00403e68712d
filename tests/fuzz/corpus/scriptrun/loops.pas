program Loops;
var i, n: integer; s: string;
function Fib(k: integer): integer;
begin
  if k < 2 then Result := k else Result := Fib(k - 1) + Fib(k - 2);
end;
begin
  n := 0;
  for i := 1 to 20 do n := n + Fib(i mod 10);
  s := '';
  while Length(s) < 100 do s := s + IntToStr(n);
  WriteLn(s);
  i := 0;
  repeat i := i + 1 until i > 1000;
  n := n div (i - i);
end.
