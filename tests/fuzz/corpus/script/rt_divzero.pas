program rt_divzero;
var
  a, b: Integer;
begin
  a := 10;
  b := 0;
  WriteLn('before');
  WriteLn(a div b);
  WriteLn('never');
end.
