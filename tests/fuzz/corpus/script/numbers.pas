program numbers;
{ Integers, Int64, floats and their conversions in the captured locale
  (decimal comma in the tests). }
var
  i: Integer;
  big: Int64;
  x, y: Double;
  b: Byte;
begin
  i := MaxInt;
  big := i;
  big := big * 4;
  WriteLn(big);
  i := 2147483647;
  i := i + 1;
  WriteLn(i);
  b := 250;
  b := b + 10;
  WriteLn(b);
  x := 1.5;
  WriteLn(FloatToStr(x), ' ', FloatToStr(0.1 + 0.2), ' ', FloatToStr(100), ' ', FloatToStr(-2.25));
  WriteLn(FloatToStr(1e20), ' ', FloatToStr(123456.789));
  y := StrToFloat('3,25');
  WriteLn(FloatToStr(y * 2));
  WriteLn(Round(2.5), ' ', Round(3.5), ' ', Round(-2.5), ' ', Round(2.7), ' ', Trunc(-2.7), ' ', Trunc(9.99));
  WriteLn(Abs(-5), ' ', FloatToStr(Abs(-1.5)), ' ', Sqr(7), ' ', FloatToStr(Sqrt(16)));
  WriteLn(Format('%.2f|%8.3f|%f', [3.14159, 2.5, 1.0]));
  WriteLn(FormatFloat('0.00', 3.14159), ' ', FormatFloat('0.0', 1234.56), ' ', FormatFloat('000', 7));
  WriteLn(x:0:3, ' ', (x * 2):6:1);
  WriteLn(Max(3, 9), ' ', Min(3, 9), ' ', FloatToStr(Max(1.5, 0.5)));
  WriteLn(Odd(3), ' ', Odd(4));
  WriteLn(High(Integer), ' ', Low(Integer), ' ', High(Byte));
  WriteLn(StrToInt64('9000000000') div 1000);
  WriteLn(FloatToStr(Int(3.7)), ' ', FloatToStr(Frac(2.5)));
end.
