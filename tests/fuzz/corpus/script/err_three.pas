program err_three; { three independent errors, reported in source order }
var
  i: Integer;
  s: string;
begin
  i := 'text';
  s := Undeclared + 1;
  i := i +;
  WriteLn(i);
end.
