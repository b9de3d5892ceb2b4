function Hero.onInit ( )
    test.record ( "onInit from source" )
end
